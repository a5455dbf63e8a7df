/*
 * Turns the current directory and one configuration value into default configuration sources and a
 * file area.
 */
#include "zorv/app/context_setup.h"

#include <filesystem>
#include <system_error>

#include "zorv/config/config.h"
#include "zorv/config/manager.h"

namespace zorv {

void add_default_config_files(ConfigManager& manager) {
  std::error_code ec;
  // The error_code overload reports a failed lookup through ec instead of throwing, so that case
  // leaves manager untouched.
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return;
  for (const char* name : {"zor.yaml", "zor.yml", "zor.toml", "zor.json"})
    manager.add_file_source((cwd / "config" / name).string());
}

Result<FileSystem> file_area_for(const Config& config) {
  const auto data = config.get("fs.app_data_root");
  return FileSystem::with_app_data_root(data ? std::filesystem::path(std::string(*data)) : std::filesystem::path(".zor"));
}

}  // namespace zorv
