// The file area the Java natives build (ZORVFileSystem, ZORVLogger).
#pragma once

#include "zorv/fs/file_system.h"
#include "zorv/java/jni_frame.h"

namespace zorv::java {

// Project root = the current directory, data directory = root/".zor"; never fails.
FileSystem auto_file_system();

}  // namespace zorv::java
