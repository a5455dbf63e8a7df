// Python classes of the cache settings and the cache module:
// ZORVCacheConfig, ZORVCachePolicy, ZORVCacheBackendType, ZORVCacheModule.
#include <chrono>
#include <memory>

#include "zorv/cache/cache_module.h"
#include "zorv/cache/config.h"
#include "zorv/python/binding.h"
#include "zorv/rt/call_scope.h"

namespace zorv::py {
// The Python object's value: the module (its configuration copy and manager).
struct PyCacheModule {
  // module_status follows this pointer without a null check, so code that builds a PyCacheModule
  // has to fill it, as make_module does.
  std::shared_ptr<cache::CacheModule> module;
};
// A policy's time to live as written from Python: a timedelta or None.
struct PolicyTtl {
  // Empty stands for Python's None. A duration of zero is still a value and stays distinct from
  // it.
  std::optional<std::chrono::nanoseconds> value;
};
}  // namespace zorv::py

namespace zorv::py {

// C++ wants an explicit specialisation declared before the first use that would instantiate the
// general template, so these declarations have to stay above the builders.
template <>
ClassCell& class_cell<cache::CacheConfig>();
template <>
ClassCell& class_cell<cache::CachePolicy>();
template <>
ClassCell& class_cell<cache::CacheBackendType>();
template <>
ClassCell& class_cell<PyCacheModule>();

// None, or a timedelta that is not negative.
template <>
struct FromPy<PolicyTtl> {
  // None is tested first because timedelta_to_nanoseconds is meant for a timedelta object; the
  // empty braces give a PolicyTtl without a value.
  static PolicyTtl convert(PyObject* o) {
    if (o == Py_None) return {};
    return {timedelta_to_nanoseconds(o)};
  }
};
// Takes over the argument description of a plain optional duration, so PolicyTtl differs from that
// type in its conversion and not in how it is described.
template <>
struct ArgType<PolicyTtl> : ArgType<std::optional<std::chrono::nanoseconds>> {};

namespace {

using cache::CacheBackendType;
using cache::CacheConfig;
using cache::CachePolicy;

// ---- ZORVCacheBackendType ---------------------------------------------------------

ClassSpec build_backend_type() {
  // Each Python name is paired by hand with its C++ value, so a new enumerator stays unknown to
  // Python until it is listed here.
  return ClassBuilder<CacheBackendType>(
             "ZORVCacheBackendType",
             "Cache backend type enumeration.\n\nDefines the different cache backend types supported by ZORV.")
      .enumeration({{"Memory", CacheBackendType::Memory},
                    {"Redis", CacheBackendType::Redis},
                    {"Hybrid", CacheBackendType::Hybrid}})
      .build();
}

// ---- ZORVCacheConfig --------------------------------------------------------------

CacheConfig make_config() { return CacheConfig::default_config(); }

// The constructor and default_config() both run make_config, so the two ways of making a config
// start from the same settings. The fields are bound one by one: assigning backend_type from
// Python leaves redis_url and redis_pool_size as they were.
ClassSpec build_config() {
  // CPython takes the text before the "--" line as the call signature and the rest as the
  // docstring. It recognises the signature by the class name in front of the parenthesis, so a
  // rename has to change both strings.
  return ClassBuilder<CacheConfig>(
             "ZORVCacheConfig",
             "ZORVCacheConfig()\n--\n\nMain cache configuration structure.\n\n"
             "This struct contains all configuration options for the cache system,\n"
             "including backend selection, TTL settings, memory limits, and cleanup intervals.")
      .constructor<&make_config>()
      .static_method<&make_config>("default_config()\n--\n\n")
      .field_rw<&CacheConfig::enabled>("enabled", "Whether caching is enabled")
      .field_rw<&CacheConfig::default_ttl_secs>("default_ttl_secs", "Default time-to-live in seconds")
      .field_rw<&CacheConfig::max_memory_mb>("max_memory_mb", "Maximum memory usage in megabytes")
      .field_rw<&CacheConfig::cleanup_interval_secs>("cleanup_interval_secs",
                                                     "Interval for cleaning up expired entries in seconds")
      .field_rw<&CacheConfig::backend_type>("backend_type", "Type of cache backend to use")
      .field_rw<&CacheConfig::redis_url>("redis_url", "Redis connection URL (if using Redis or Hybrid backend)")
      .field_rw<&CacheConfig::redis_pool_size>("redis_pool_size", "Redis connection pool size")
      .build();
}

// ---- ZORVCachePolicy --------------------------------------------------------------

CachePolicy make_policy() { return CachePolicy::default_policy(); }
std::optional<std::chrono::nanoseconds> policy_ttl(const CachePolicy& p) { return p.ttl; }
// Takes PolicyTtl instead of the optional that policy_ttl returns, because the parameter type is
// what selects FromPy<PolicyTtl>. Assigning None clears the policy's ttl.
void set_policy_ttl(CachePolicy& p, PolicyTtl ttl) { p.ttl = ttl.value; }

// The ttl field goes through a getter and a setter since the type it accepts differs from the type
// it stores; the other two fields need no conversion of their own and are bound by member pointer.
ClassSpec build_policy() {
  return ClassBuilder<CachePolicy>("ZORVCachePolicy",
                                   "ZORVCachePolicy()\n--\n\nCache policy for individual cache entries.\n\n"
                                   "This struct defines the caching policy for individual cache entries,\n"
                                   "including TTL, refresh behavior, and size limits.")
      .constructor<&make_policy>()
      .static_method<&make_policy>("default_policy()\n--\n\n")
      .field_rw<&policy_ttl, &set_policy_ttl>("ttl", "Time-to-live for cache entries")
      .field_rw<&CachePolicy::refresh_on_access>("refresh_on_access", "Whether to refresh TTL on access")
      .field_rw<&CachePolicy::max_size>("max_size", "Maximum size for cached data in bytes")
      .build();
}

// ---- ZORVCacheModule --------------------------------------------------------------

PyCacheModule make_module(CacheConfig config) {
  // Opened before the module is built and closed after the return value exists, so the whole
  // construction runs inside the scope.
  rt::CallScope scope;
  // The config was received by value and is moved on, so assigning to the Python config object
  // later does not change this module's settings.
  return PyCacheModule{std::make_shared<cache::CacheModule>(std::move(config))};
}
std::string module_status(const PyCacheModule& self) { return self.module->status_text(); }

// The Python object holds a PyCacheModule, and its methods are free functions that take that value
// as self. A further method needs such a function and a line here.
ClassSpec build_module() {
  return ClassBuilder<PyCacheModule>(
             "ZORVCacheModule",
             "ZORVCacheModule(config)\n--\n\nMain cache module for ZORV.\n\n"
             "This module provides a unified caching abstraction with support for multiple backend "
             "implementations.\nIt implements both the `AsyncServiceModule` and `ServiceModule` traits for "
             "seamless integration\ninto the ZORV application lifecycle.")
      .constructor<&make_module>()
      .method<&module_status>(
          "get_cache_manager_status($self)\n--\n\nGet cache manager status for Python (Python wrapper)")
      .build();
}

}  // namespace
}  // namespace zorv::py

// The builders sit in an unnamed namespace and can be named from this file alone, so the classes
// are tied to them here. The Python names repeat those given to ClassBuilder and have to be
// changed together with them.
ZORV_PY_CLASS(zorv::cache::CacheBackendType, "ZORVCacheBackendType", zorv::py::build_backend_type)
ZORV_PY_CLASS(zorv::cache::CacheConfig, "ZORVCacheConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::cache::CachePolicy, "ZORVCachePolicy", zorv::py::build_policy)
ZORV_PY_CLASS(zorv::py::PyCacheModule, "ZORVCacheModule", zorv::py::build_module)
