// Python classes of signed tokens: ZORVJWTManager, ZORVJWTClaims and
// ZORVJWTValidationOptions.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorv/auth/jwt.h"
#include "zorv/python/binding.h"

namespace zorv::py {

template <>
ClassCell& class_cell<auth::JwtManager>();
template <>
ClassCell& class_cell<auth::JwtClaims>();
template <>
ClassCell& class_cell<auth::JwtValidationOptions>();

namespace {

// A sequence of str read in place: views of the items' UTF-8 text, each item
// held for the call (a later argument's __getitem__ may drop it from its
// list). Issuing thus copies no text and builds no list of its own. Refused
// like any list of text parameter: a str, a non-sequence, a non-str item.
class TextViews {
 public:
  TextViews() noexcept {}
  TextViews(TextViews&& o) noexcept
      : n_(std::exchange(o.n_, 0)), more_refs_(std::move(o.more_refs_)), more_views_(std::move(o.more_views_)) {
    for (std::size_t i = 0; i < n_ && i < kInline; ++i) {
      refs_[i] = o.refs_[i];
      views_[i] = o.views_[i];
    }
  }
  TextViews& operator=(TextViews&&) = delete;
  ~TextViews() {
    for (std::size_t i = 0; i < n_ && i < kInline; ++i) Py_DECREF(refs_[i]);
    for (PyObject* o : more_refs_) Py_DECREF(o);
  }

  // Takes over the reference to `item`, then reads its text.
  void add(PyObject* item) {
    if (n_ < kInline) {
      refs_[n_++] = item;
      views_[n_ - 1] = FromPy<std::string_view>::convert(item);
      return;
    }
    try {
      if (more_views_.empty()) more_views_.assign(views_, views_ + kInline);
      more_refs_.push_back(item);
    } catch (...) {
      Py_DECREF(item);
      throw;
    }
    ++n_;
    more_views_.push_back(FromPy<std::string_view>::convert(item));
  }

  std::span<const std::string_view> views() const noexcept {
    if (n_ <= kInline) return {views_, n_};
    return more_views_;
  }

 private:
  static constexpr std::size_t kInline = 8;
  std::size_t n_ = 0;
  // Only the first n_ entries are set: the unions keep the arrays from being
  // zeroed on every call (and again on the move out of the converter).
  union {
    PyObject* refs_[kInline];
  };
  union {
    std::string_view views_[kInline];
  };
  std::vector<PyObject*> more_refs_;            // items past the first kInline
  std::vector<std::string_view> more_views_;    // every view, once past kInline
};

}  // namespace

template <>
struct FromPy<TextViews> {
  static TextViews convert(PyObject* o) {
    const Py_ssize_t n = sequence_length_for_list(o);
    TextViews out;
    // A list or tuple is read directly; other sequences through __getitem__.
    const bool list = PyList_CheckExact(o), tuple = PyTuple_CheckExact(o);
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = list    ? Py_NewRef(check(PyList_GetItem(o, i)))
                       : tuple ? Py_NewRef(check(PyTuple_GetItem(o, i)))
                               : check(PySequence_GetItem(o, i));
      out.add(item);
    }
    return out;
  }
};
template <>
struct ArgType<TextViews> : ArgType<std::vector<std::string_view>> {};

namespace {

using auth::JwtClaims;
using auth::JwtManager;
using auth::JwtValidationOptions;

Result<JwtManager> make_manager(std::string secret, std::uint64_t expiry_secs) {
  return JwtManager::create(std::move(secret), expiry_secs);
}

// Issuing and checking are synchronous and start no asynchronous work.
Built<std::string> generate(const JwtManager& self, std::string_view user_id, const TextViews& roles,
                            const TextViews& permissions) {
  // The token is written into a buffer of the thread and copied once into its
  // str; no Python code runs in between.
  thread_local std::string token;
  token.clear();
  if (auto ok = self.append_token(token, user_id, roles.views(), permissions.views()); !ok) raise_error(ok.error());
  PyObject* text = new_text(token);
  if (token.capacity() > 4096) std::string().swap(token);
  return {text};
}
Result<JwtClaims> validate(const JwtManager& self, std::string_view token) { return self.validate_token(token); }
std::uint64_t expiry(const JwtManager& self) { return self.expiry_secs(); }

ClassSpec build_manager() {
  return ClassBuilder<JwtManager>("ZORVJWTManager",
                                  "ZORVJWTManager(secret, expiry_secs)\n--\n\n"
                                  "JWT token manager for issuing and validating HS256 tokens.")
      .constructor<&make_manager>()
      .method<&generate>(
          "py_generate_token($self, user_id, roles, permissions)\n--\n\n"
          "Generates a new JWT token for the specified user with roles and permissions.")
      .method<&validate>("py_validate_token($self, token)\n--\n\nValidates a JWT token and returns the decoded claims.")
      .method<&expiry>("py_get_token_expiry($self)\n--\n\nReturns the default token expiry time in seconds.")
      .build();
}

// The claims are held, not shown: no attribute reads them.
ClassSpec build_claims() {
  return ClassBuilder<JwtClaims>("ZORVJWTClaims", "Represents the claims payload in a JWT token.").build();
}

JwtValidationOptions make_options(bool validate_exp, bool validate_iat, std::vector<std::string> required_roles,
                                  std::vector<std::string> required_permissions) {
  return JwtValidationOptions{validate_exp, validate_iat, std::move(required_roles), std::move(required_permissions)};
}

ClassSpec build_options() {
  return ClassBuilder<JwtValidationOptions>(
             "ZORVJWTValidationOptions",
             "ZORVJWTValidationOptions(validate_exp, validate_iat, required_roles, required_permissions)\n--\n\n"
             "Options for JWT validation.")
      .constructor<&make_options>()
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::auth::JwtManager, "ZORVJWTManager", zorv::py::build_manager)
ZORV_PY_CLASS(zorv::auth::JwtClaims, "ZORVJWTClaims", zorv::py::build_claims)
ZORV_PY_CLASS(zorv::auth::JwtValidationOptions, "ZORVJWTValidationOptions", zorv::py::build_options)
