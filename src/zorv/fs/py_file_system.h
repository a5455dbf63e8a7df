// Class cell of ZORVFileSystem, for files of other subsystems that return it.
#pragma once

#include "zorv/fs/file_system.h"
#include "zorv/python/instance.h"

namespace zorv::py {
template <> ClassCell& class_cell<FileSystem>();  // ZORVFileSystem
}  // namespace zorv::py
