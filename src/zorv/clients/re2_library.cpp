/*
 * Forwards the few RE2 functions that callers use to a lazily opened libre2. The functions at the
 * end carry RE2's mangled names, so code compiled against re2.h links to them; each fetches the
 * function table from one shared static object and calls the matching pointer. Constructors take
 * the throwing route to the table, the rest the aborting one.
 */
#include "zorv/clients/re2_library.h"

#include <re2/re2.h>

#include "zorv/clients/lazy_forward.h"

namespace zorv::clients {
namespace {

using re2::RE2;
using re2::StringPiece;

// Member functions take the object as their first argument (Itanium C++ ABI).
struct Re2Api {
  // Each pointer's signature must match the mangled name it is bound to below: the lookup is by
  // string, so the compiler cannot notice a mismatch.
  void (*construct_text)(void* self, const char* pattern);
  void (*construct)(void* self, const StringPiece& pattern, const RE2::Options& options);
  void (*destroy)(void* self);
  bool (*match)(const void* self, const StringPiece& text, std::size_t start, std::size_t end, RE2::Anchor anchor,
                StringPiece* submatch, int nsubmatch);
  // Static members in RE2, so no object comes first; `re` is an ordinary argument.
  bool (*full_match_n)(const StringPiece& text, const RE2& re, const RE2::Arg* const args[], int n);
  bool (*partial_match_n)(const StringPiece& text, const RE2& re, const RE2::Arg* const args[], int n);
};

// The function-local static is built on the first call, and C++ makes that initialisation
// thread-safe.
const LazyLibrary<Re2Api>& library() {
  static const LazyLibrary<Re2Api> lib(
      "libre2", {"libre2.so.9"},
      {ZORV_LAZY_SYMBOL(Re2Api, construct_text, "_ZN3re23RE2C1EPKc"),
       ZORV_LAZY_SYMBOL(Re2Api, construct, "_ZN3re23RE2C1ERKNS_11StringPieceERKNS0_7OptionsE"),
       ZORV_LAZY_SYMBOL(Re2Api, destroy, "_ZN3re23RE2D1Ev"),
       ZORV_LAZY_SYMBOL(Re2Api, match, "_ZNK3re23RE25MatchERKNS_11StringPieceEmmNS0_6AnchorEPS1_i"),
       ZORV_LAZY_SYMBOL(Re2Api, full_match_n, "_ZN3re23RE210FullMatchNERKNS_11StringPieceERKS0_PKPKNS0_3ArgEi"),
       ZORV_LAZY_SYMBOL(Re2Api, partial_match_n,
                        "_ZN3re23RE213PartialMatchNERKNS_11StringPieceERKS0_PKPKNS0_3ArgEi")});
  return lib;
}

// The constructors may throw; every other entry point is reached only
// through an object they built, so the library is open by then.
const Re2Api& re2_api_for_construction() { return lazy_table_or_throw(library()); }
// RE2's destructor is implicitly noexcept, so an exception could not leave it to reach a caller.
const Re2Api& re2_api() { return lazy_table_or_abort(library()); }

}  // namespace

// Asks the same static object the constructors use, but gives the failure back as a value.
std::expected<void, std::string> re2_library() { return lazy_available(library()); }

}  // namespace zorv::clients

// The entry points, under RE2's own symbol names.
using re2::RE2;
using re2::StringPiece;

extern "C" {
// Declared apart from the definitions because GCC and Clang accept an asm label on a declaration,
// not on a function definition.
void zorv_re2_construct_text(void* self, const char* pattern) __asm__("_ZN3re23RE2C1EPKc");
void zorv_re2_construct(void* self, const StringPiece& pattern, const RE2::Options& options) __asm__(
    "_ZN3re23RE2C1ERKNS_11StringPieceERKNS0_7OptionsE");
void zorv_re2_destroy(void* self) __asm__("_ZN3re23RE2D1Ev");
bool zorv_re2_match(const void* self, const StringPiece& text, std::size_t start, std::size_t end, RE2::Anchor anchor,
                    StringPiece* submatch, int nsubmatch) __asm__("_ZNK3re23RE25MatchERKNS_11StringPieceEmmNS0_6AnchorEPS1_i");
bool zorv_re2_full_match_n(const StringPiece& text, const RE2& re, const RE2::Arg* const args[], int n) __asm__(
    "_ZN3re23RE210FullMatchNERKNS_11StringPieceERKS0_PKPKNS0_3ArgEi");
bool zorv_re2_partial_match_n(const StringPiece& text, const RE2& re, const RE2::Arg* const args[], int n) __asm__(
    "_ZN3re23RE213PartialMatchNERKNS_11StringPieceERKS0_PKPKNS0_3ArgEi");

// `self` is the caller's raw storage. If fetching the table throws, no object exists there, and
// the language runs no destructor for it.
void zorv_re2_construct_text(void* self, const char* pattern) {
  // Goes through the table because a call by RE2's name would bind to this function again and
  // recurse.
  zorv::clients::re2_api_for_construction().construct_text(self, pattern);
}
void zorv_re2_construct(void* self, const StringPiece& pattern, const RE2::Options& options) {
  zorv::clients::re2_api_for_construction().construct(self, pattern, options);
}
void zorv_re2_destroy(void* self) { zorv::clients::re2_api().destroy(self); }
bool zorv_re2_match(const void* self, const StringPiece& text, std::size_t start, std::size_t end, RE2::Anchor anchor,
                    StringPiece* submatch, int nsubmatch) {
  return zorv::clients::re2_api().match(self, text, start, end, anchor, submatch, nsubmatch);
}
// RE2's variadic FullMatch gathers its outputs into `args`: FullMatch(text, re, &a, &b) arrives
// here with n = 2.
bool zorv_re2_full_match_n(const StringPiece& text, const RE2& re, const RE2::Arg* const args[], int n) {
  return zorv::clients::re2_api().full_match_n(text, re, args, n);
}
bool zorv_re2_partial_match_n(const StringPiece& text, const RE2& re, const RE2::Arg* const args[], int n) {
  return zorv::clients::re2_api().partial_match_n(text, re, args, n);
}
}  // extern "C"
