#include "zorv/config/manager.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "zorv/config/flatten.h"
#include "zorv/config/impl/yaml_library.h"
#include "zorv/rt/fault.h"
#include "zorv/util/file_read.h"
#include "zorv/util/text.h"

extern char** environ;

namespace zorv {
namespace {

Error os_error(int err) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return Error::io("I/O operation failed: " + std::string(text) + " (os error " + std::to_string(err) + ")");
}

Status read_file_source(const std::string& path, Config& into) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  auto file = util::read_regular_file(path.c_str());
  switch (file.outcome) {
    case util::FileRead::Outcome::Read:
      break;
    case util::FileRead::Outcome::Failed:
      return fail(os_error(file.error));
    case util::FileRead::Outcome::Directory:
      return fail(os_error(EISDIR));
    case util::FileRead::Outcome::NotRegular:
    case util::FileRead::Outcome::TooLarge:
      // A device, FIFO or oversized file cannot be a configuration file:
      // skipped like a malformed one, rather than read without end.
      return {};
  }
  const std::string& content = file.bytes;
  if (!util::is_valid_utf8(content)) return fail(Error::io("I/O operation failed: stream did not contain valid UTF-8"));
  const auto format = config_format_for_extension(config_file_extension(path));
  if (!format) return {};
  // A reader that cannot be loaded says nothing about the file: the load
  // fails rather than skip it as malformed.
  if (*format == ConfigFormat::Yaml) {
    if (auto lib = yaml_library(); !lib) return fail(Error::other(std::move(lib.error())));
  }
  // A rejected document is skipped on purpose: one bad file must not stop
  // the application from starting with the other sources.
  (void)parse_and_flatten(*format, content, into);
  return {};
}

void read_environment(Config& into) {
  for (char** env = environ; env && *env; ++env) {
    const std::string_view entry(*env);
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    const std::string_view value = entry.substr(eq + 1);
    // Names and values that are not text cannot become keys or values.
    if (!util::is_valid_utf8(name) || !util::is_valid_utf8(value)) continue;
    if (auto key = environment_config_key(name)) into.set(*key, value);
  }
}

}  // namespace

std::optional<std::string> environment_config_key(std::string_view name) {
  constexpr std::string_view kPrefix = "ZORV_";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kPrefix.size());
  if (rest.empty()) return std::nullopt;
  std::string key;
  key.reserve(rest.size());
  for (;;) {
    const std::size_t sep = rest.find("__");
    key += util::ascii_lower(rest.substr(0, sep));
    if (sep == std::string_view::npos) break;
    key += '.';
    rest.remove_prefix(sep + 2);
  }
  if (key.empty()) return std::nullopt;
  return key;
}

Status read_config_source(const ConfigSource& source, Config& into) {
  if (source.kind == ConfigSource::Kind::Environment) {
    read_environment(into);
    return {};
  }
  return read_file_source(source.path, into);
}

ConfigManager::ConfigManager() : current_(std::make_shared<Shared>()) {}

void ConfigManager::add_file_source(std::string_view path) { sources_.push_back(ConfigSource::file(std::string(path))); }

void ConfigManager::add_environment_source() { sources_.push_back(ConfigSource::environment()); }

Status ConfigManager::load() {
  auto result = std::make_shared<Config>();
  for (const ConfigSource& source : sources_) {
    if (auto st = read_config_source(source, *result); !st) return st;
  }
  std::shared_ptr<const Config> previous;
  {
    std::lock_guard guard(current_->lock);
    if (current_->poisoned.load(std::memory_order_acquire)) throw rt::InternalFault("Failed to lock config for writing");
    previous = std::exchange(current_->config, std::move(result));
  }
  // The old snapshot is freed here, outside the lock, unless a reader still holds it.
  return {};
}

std::shared_ptr<const Config> ConfigManager::snapshot() const {
  std::shared_lock guard(current_->lock);
  if (current_->poisoned.load(std::memory_order_acquire)) throw rt::InternalFault("Failed to lock config for reading");
  return current_->config;
}

std::optional<std::string> ConfigManager::get(std::string_view key) const {
  return with_value(key, [](std::optional<std::string_view> value) -> std::optional<std::string> {
    if (!value) return std::nullopt;
    return std::string(*value);
  });
}

void ConfigManager::poison_lock_for_testing() { current_->poisoned.store(true, std::memory_order_release); }

}  // namespace zorv
