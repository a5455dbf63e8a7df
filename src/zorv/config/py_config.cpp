// Python classes ZORVConfig (a stand-alone store) and ZORVConfigManager.
#include "zorv/config/config.h"
#include "zorv/config/manager.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

// Free-function form of Config::len, taking the store as its first parameter so it binds beside
// the member pointers below.
std::size_t config_len(const Config& c) { return c.len(); }

// No separate name is passed for a method: its Python name stands only at the start of its text.
// The part before "--" and the blank line is CPython's text signature, the rest the docstring, so
// a rename or a new parameter has to be made there too.
ClassSpec build_config() {
  return ClassBuilder<Config>("ZORVConfig",
                              "ZORVConfig()\n--\n\nBasic configuration storage with typed access methods.\n\n"
                              "Values are texts under dotted keys; the typed reads parse the stored text.")
      .constructor<[] { return Config(); }>()
      .method<&Config::get>("get($self, key)\n--\n\nGets the value stored under `key`, or None.")
      .method<&Config::set>("set($self, key, value)\n--\n\nStores `value` under `key`, replacing an existing value.")
      .method<&Config::get_f64>(
          "get_f64($self, key)\n--\n\nGets the value as a float, or None when absent or not a number.")
      .method<&Config::get_usize>(
          "get_usize($self, key)\n--\n\nGets the value as a non-negative integer, or None when absent or not one.")
      .method<&Config::keys>("keys($self)\n--\n\nReturns every key.")
      .method<&Config::values>("values($self)\n--\n\nReturns every value, in the order of keys().")
      .method<&Config::contains>("contains($self, key)\n--\n\nTells whether `key` is present.")
      .method<&config_len>("len($self)\n--\n\nReturns the number of entries.")
      .build();
}

// Lets the path argument arrive as PathText. The manager stores its own std::string, so the
// argument need not outlive the call. A path that does not exist raises nothing here; load skips
// it later.
void add_file_source(ConfigManager& m, PathText path) { m.add_file_source(path.text); }

// The str is made from the stored text while the snapshot is held, with no
// copy in between.
Built<std::optional<std::string>> manager_get(const ConfigManager& m, std::string_view key) {
  // The lambda runs under the manager's read lock and the view ends with it, so the str must be
  // complete before it returns. Both branches give an owned reference, hence Py_NewRef for None. A
  // key stored with an empty text reaches new_text; only an absent key gives None.
  return {m.with_value(key, [](std::optional<std::string_view> value) {
    return value ? new_text(*value) : Py_NewRef(Py_None);
  })};
}

// The order of the add_ calls matters: load reads sources in that order and a later one overrides
// an earlier one key by key.
ClassSpec build_manager() {
  return ClassBuilder<ConfigManager>(
             "ZORVConfigManager",
             "ZORVConfigManager()\n--\n\nPublic-facing configuration manager with hot reload support.\n\n"
             "Holds ordered configuration sources (files, then the environment) and the merged\n"
             "configuration they produced.")
      .constructor<[] { return ConfigManager(); }>()
      .method<&add_file_source>(
          "add_file_source($self, path)\n--\n\nAdds a file-based configuration source from Python\n\n"
          "## Supported Formats\n\n- `.json`: JSON configuration format\n"
          "- `.yaml`, `.yml`: YAML configuration format\n- `.toml`: TOML configuration format")
      .method<&ConfigManager::add_environment_source>(
          "add_environment_source($self)\n--\n\nAdds environment variables as a configuration source from Python\n\n"
          "Environment variables are prefixed with `ZORV_` and double underscores\n"
          "are converted to dots (`.`) in the configuration key hierarchy.\n\n"
          "Example: `ZORV_DATABASE__HOST` becomes `database.host`")
      .method<&manager_get>("get($self, key)\n--\n\nGets a configuration value as string from Python\n\n"
                            "If the key does not exist, returns `None`.")
      .build();
}

}  // namespace
}  // namespace zorv::py

// Written at global scope, so the type and the build function are fully qualified. The build
// functions have internal linkage, which ties these lines to this source file. The Python name
// also appears in the ClassBuilder call, and a rename must change both.
ZORV_PY_CLASS(zorv::Config, "ZORVConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::ConfigManager, "ZORVConfigManager", zorv::py::build_manager)
