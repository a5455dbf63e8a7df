// Natives of ZORVFileSystem. Construction touches nothing on disk.
#include "zorv/java/jni_file_system.h"

#include <filesystem>
#include <system_error>

using namespace zorv;
using namespace zorv::java;

namespace zorv::java {

// Rooted at the current directory; when that cannot be read, asked once more,
// then the empty path: Java always gets a file area.
FileSystem auto_file_system() {
  if (auto fs = FileSystem::new_auto_root()) return std::move(*fs);
  std::error_code ec;
  std::filesystem::path root = std::filesystem::current_path(ec);
  if (ec) root.clear();
  return FileSystem(root);
}

}  // namespace zorv::java

ZORV_JNI(jlong, fs_ZORVFileSystem_new0)(JNIEnv*, jclass) {
  return guarded([] { return box(auto_file_system()); });
}

ZORV_JNI(void, fs_ZORVFileSystem_free0)(JNIEnv*, jclass, jlong fs) {
  guarded([&] { release<FileSystem>(fs); });
}
