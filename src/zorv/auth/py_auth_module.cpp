// Python classes of the authentication module: ZORVAuthConfig and ZORVAuthModule.
#include <memory>

#include "zorv/auth/auth_module.h"
#include "zorv/python/binding.h"

namespace zorv::auth {
// The Python object's value: one module, shared with whoever else holds it.
struct PyAuthModule {
  // The accessors below use this without a null check; make_module sets it only from a module that
  // was created successfully.
  std::shared_ptr<AuthModule> module;
};
}  // namespace zorv::auth

namespace zorv::py {

// C++ requires a specialization to be declared before the first use that would instantiate the
// general template, so these declarations stand ahead of the code below.
template <>
ClassCell& class_cell<auth::AuthConfig>();
template <>
ClassCell& class_cell<auth::PyAuthModule>();

namespace {

using auth::AuthConfig;
using auth::PyAuthModule;

// No constructor and no attributes: a configuration holds the signing
// secret, and Python gets one only from a module's `config`.
ClassSpec build_config() {
  return ClassBuilder<AuthConfig>("ZORVAuthConfig", "Configuration for the authentication module.").build();
}

Result<PyAuthModule> make_module(AuthConfig config) {
  auto module = auth::AuthModule::create(std::move(config));
  // A refused configuration passes the module's own error on, and no Python object value is made.
  if (!module) return fail(std::move(module.error()));
  return PyAuthModule{std::move(*module)};
}

// Returns the whole configuration by value; the Python class built for it above offers no
// attributes.
AuthConfig config(const PyAuthModule& self) { return self.module->config(); }
std::uint64_t jwt_expiry_secs(const PyAuthModule& self) { return self.module->jwt_expiry_secs(); }
// Like the getters around it, this asks the module on each access, so the wrapper keeps no second
// copy that could go stale.
std::uint64_t session_timeout_secs(const PyAuthModule& self) { return self.module->config().session_timeout_secs; }
bool is_enabled(const PyAuthModule& self) { return self.module->config().enabled; }
bool is_api_keys_enabled(const PyAuthModule& self) { return self.module->config().api_keys_enabled; }
bool is_session_auth_enabled(const PyAuthModule& self) { return self.module->config().session_auth_enabled; }
// The list is a copy, so changing it in Python does not alter the module's configuration.
std::vector<std::string> oauth_providers(const PyAuthModule& self) { return self.module->config().oauth_providers; }

Result<std::string> generate_test_token(const PyAuthModule& self, std::string_view subject,
                                        std::vector<std::string> roles, std::vector<std::string> permissions) {
  // The lists are this call's own and are moved on; subject is a view of the caller's text.
  return self.module->generate_test_token(subject, std::move(roles), std::move(permissions));
}
bool validate_jwt_token(const PyAuthModule& self, std::string_view token) {
  // Python learns only yes or no here, neither the claims nor the reason for a refusal.
  return self.module->validate_jwt_token(token);
}

ClassSpec build_module() {
  // The text up to the "--" line is the form CPython reads as a call signature, so its parameter
  // names and order must be kept in step with the bound functions.
  return ClassBuilder<PyAuthModule>("ZORVAuthModule",
                                    "ZORVAuthModule(config)\n--\n\nMain authentication module for ZORV.")
      .constructor<&make_module>()
      .field<&config>("config")
      .field<&jwt_expiry_secs>("jwt_expiry_secs")
      .field<&session_timeout_secs>("session_timeout_secs")
      .field<&is_enabled>("is_enabled")
      .field<&is_api_keys_enabled>("is_api_keys_enabled")
      .field<&is_session_auth_enabled>("is_session_auth_enabled")
      .field<&oauth_providers>("oauth_providers")
      .method<&generate_test_token>("generate_test_token($self, subject, roles, permissions)\n--\n\n")
      .method<&validate_jwt_token>("validate_jwt_token($self, token)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The build functions have internal linkage through the unnamed namespace, so these registrations
// must stay in the same source file.
ZORV_PY_CLASS(zorv::auth::AuthConfig, "ZORVAuthConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::auth::PyAuthModule, "ZORVAuthModule", zorv::py::build_module)
