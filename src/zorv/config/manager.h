// zorv::ConfigManager — layered configuration loading.
//
// A manager keeps an ordered list of sources (configuration files and the
// ZORV_ environment) and the stored configuration of its last successful
// load: an immutable snapshot, shared, behind a poisonable read-write lock.
// `load` reads every source again into a new map, later sources overriding
// earlier ones key by key, and swaps the snapshot whole; readers keep the
// snapshot they took for as long as they hold it, so a lookup copies nothing.
//
// Copying a manager copies its source list and SHARES the stored
// configuration: a load through either copy is seen by both. Threads: `load`
// and `config` may run concurrently from any thread (the lock is held only for
// the final swap or for taking the snapshot); adding sources needs exclusive
// access.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/config/config.h"
#include "zorv/base/error.h"
#include "zorv/rt/fair_rw_lock.h"

namespace zorv {

// One configuration source.
struct ConfigSource {
  enum class Kind { File, Environment };
  Kind kind = Kind::Environment;
  // The file's path, used unchanged (relative paths resolve at load time).
  std::string path;

  static ConfigSource file(std::string path) { return {Kind::File, std::move(path)}; }
  static ConfigSource environment() { return {Kind::Environment, {}}; }
  friend bool operator==(const ConfigSource&, const ConfigSource&) = default;
};

class ConfigManager {
 public:
  // No sources and an empty stored configuration.
  ConfigManager();

  // Appends a File source; nothing is checked now (existence, extension).
  void add_file_source(std::string_view path);
  // Appends an Environment source.
  void add_environment_source();

  const std::vector<ConfigSource>& sources() const noexcept { return sources_; }

  // Reads all sources in order into a new map and stores it.
  // Files: a path that does not exist (or whose metadata cannot be read) is
  // skipped; the format follows the lower-cased extension (json, yaml/yml,
  // toml; any other is read and then skipped); content the reader rejects is
  // skipped whole, and so is a path that is not a regular file once links are
  // followed (a device, FIFO or socket) or a file over 64 MiB. Fails, leaving the stored configuration unchanged, with
  // Io "I/O operation failed: {os text} (os error {n})" when an existing path
  // cannot be opened or read (a directory, no permission), or Io
  // "I/O operation failed: stream did not contain valid UTF-8", or with Other
  // "libyaml-cpp is not available: {why}" for a YAML file when that library
  // cannot be loaded.
  // A poisoned lock is fatal: throws rt::InternalFault("Failed to lock config
  // for writing"), which the binding layers turn into their panic error.
  Status load();

  // The stored configuration (empty before the first load). It never changes:
  // a later load stores a new one. A poisoned lock throws
  // rt::InternalFault("Failed to lock config for reading").
  std::shared_ptr<const Config> snapshot() const;

  // A copy of the stored configuration; throws as `snapshot`.
  Config config() const { return *snapshot(); }

  // The value stored under `key` in the current snapshot (a copy), or nullopt;
  // throws as `snapshot`.
  std::optional<std::string> get(std::string_view key) const;

  // Returns f(value under `key`, or nullopt), called under the read lock, so
  // the view needs no copy and no reference to the snapshot; it is valid only
  // during the call, and f must not load through this manager. Throws as
  // `snapshot`.
  template <class F>
  decltype(auto) with_value(std::string_view key, F&& f) const {
    std::shared_lock guard(current_->lock);
    if (current_->poisoned.load(std::memory_order_acquire)) throw rt::InternalFault("Failed to lock config for reading");
    return std::forward<F>(f)(current_->config->get(key));
  }

  // Test hook: marks the shared lock poisoned.
  void poison_lock_for_testing();

 private:
  struct Shared {
    // Readers take it with one atomic instruction while no load waits.
    mutable rt::FairRwState lock;
    std::atomic<bool> poisoned{false};
    std::shared_ptr<const Config> config = std::make_shared<const Config>();
  };
  std::vector<ConfigSource> sources_;
  std::shared_ptr<Shared> current_;
};

// Reads one source into `into` (the per-source step of `load`), with the same
// skipping rules and errors.
Status read_config_source(const ConfigSource& source, Config& into);

// The key an environment variable name maps to: "ZORV_DATABASE__HOST" ->
// "database.host", "ZORV_LOG_LEVEL" -> "log_level", "ZORV___" -> ".";
// nullopt for names not starting with exactly "ZORV_" and for "ZORV_" itself.
std::optional<std::string> environment_config_key(std::string_view name);

}  // namespace zorv
