// Steps shared by the default service context and the application builder.
// Internal to app/; no state.
#pragma once

#include "zorv/base/error.h"
#include "zorv/fs/file_system.h"

namespace zorv {

class Config;
class ConfigManager;

// Adds config/zor.yaml, zor.yml, zor.toml and zor.json under the current
// directory as file sources, in that order; adds none when the current
// directory cannot be determined.
void add_default_config_files(ConfigManager& manager);

// Project root = the current directory; data root = root joined with
// "fs.app_data_root" (an absolute value replaces the root) or ".zor". Creates
// nothing. Fails with Other "detect project root failed: {}".
Result<FileSystem> file_area_for(const Config& config);

}  // namespace zorv
