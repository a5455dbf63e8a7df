// Python class ZORVFileSystem: the application's file area. Paths cross as
// str both ways; JSON crosses as JSON text.
#include <nlohmann/json.hpp>

#include "zorv/fs/file_system.h"
#include "zorv/python/binding.h"
#include "zorv/util/json.h"

namespace zorv::py {
namespace {

using path = FileSystem::path;

LossyText text_of(const path& p) { return {p.string()}; }

// Unwraps a Result or turns its error into a Python exception that starts with `prefix`. The
// dereference after the check relies on raise_error not returning. The value is moved out, which
// is fine because `r` is this function's own parameter.
template <class T>
T ok_or_raise(Result<T> r, std::string_view prefix) {
  if (!r) raise_error(r.error(), prefix);
  return std::move(*r);
}
// Overload for calls that return only success or failure, so the wrappers below read the same
// either way.
void ok_or_raise(Status r, std::string_view prefix) {
  if (!r) raise_error(r.error(), prefix);
}

// Construction from a given root has no Result to unwrap, whereas finding the root automatically
// can fail and then raises.
FileSystem make(PathText project_root) { return FileSystem(path(project_root.text)); }
FileSystem auto_root() { return ok_or_raise(FileSystem::new_auto_root(), "Failed to create filesystem: "); }

void write_text(const FileSystem& fs, PathText p, std::string_view text) {
  ok_or_raise(fs.atomic_write_text(p.text, text), "Failed to write text: ");
}
void write_bytes(const FileSystem& fs, PathText p, std::vector<std::uint8_t> data) {
  ok_or_raise(fs.atomic_write_bytes(p.text, data), "Failed to write bytes: ");
}
std::string read_text(const FileSystem& fs, PathText p) { return ok_or_raise(fs.read_text(p.text), "Failed to read text: "); }
// The text is parsed before the file system is called, so malformed JSON raises ValueError and
// leaves an existing target file as it was. Failures of the write itself take the other route,
// through ok_or_raise with its own prefix. Dereferencing `doc` relies on raise not returning.
void write_json(const FileSystem& fs, PathText p, std::string_view value) {
  auto doc = util::json_parse(value);
  if (!doc) raise(PyExc_ValueError, "Invalid JSON: " + doc.error().text());
  ok_or_raise(fs.write_json(p.text, *doc), "Failed to write JSON: ");
}
// Python gets the parsed document serialised again, not the file's own characters, so spacing may
// differ from what is on disk. Use read_text when the exact text matters.
std::string read_json(const FileSystem& fs, PathText p) {
  return util::json_pretty(ok_or_raise(fs.read_json(p.text), "Failed to read JSON: "));
}
// Answers with a plain bool; there is no error value here to turn into an exception.
bool exists(const FileSystem& fs, PathText p) { return fs.exists(p.text); }
void remove_file(const FileSystem& fs, PathText p) { ok_or_raise(fs.remove_file(p.text), "Failed to remove file: "); }
// A missing directory counts as removed and returns quietly, while a path that names a regular
// file raises. The tree is emptied before its top directory goes, so an exception can leave it
// partly deleted.
void remove_dir_all(const FileSystem& fs, PathText p) {
  ok_or_raise(fs.remove_dir_all(p.text), "Failed to remove directory: ");
}
void copy_file(const FileSystem& fs, PathText from, PathText to) {
  ok_or_raise(fs.copy_file(from.text, to.text), "Failed to copy file: ");
}
void append_text(const FileSystem& fs, PathText p, std::string_view text) {
  ok_or_raise(fs.append_text(p.text, text), "Failed to append text: ");
}
// Returns the path that the file system reports on success, not the argument echoed back, so
// callers should go on with the returned value.
LossyText safe_mkdir(const FileSystem& fs, PathText p) {
  return text_of(ok_or_raise(fs.safe_mkdir(p.text), "Failed to create directory: "));
}
LossyText ensure_parent_dir(const FileSystem& fs, PathText p) {
  return text_of(ok_or_raise(fs.ensure_parent_dir(p.text), "Failed to ensure parent directory: "));
}
// This getter and the ones below receive plain paths instead of Results, so they need no error
// prefix.
LossyText project_root(const FileSystem& fs) { return text_of(fs.get_project_root()); }
LossyText app_dir(const FileSystem& fs) { return text_of(fs.get_app_dir()); }
LossyText logs_dir(const FileSystem& fs) { return text_of(fs.get_logs_dir()); }
LossyText cache_dir(const FileSystem& fs) { return text_of(fs.get_cache_dir()); }
LossyText reports_dir(const FileSystem& fs) { return text_of(fs.get_reports_dir()); }
LossyText observability_dir(const FileSystem& fs) { return text_of(fs.get_observability_dir()); }
LossyText temp_dir(const FileSystem& fs) { return text_of(fs.get_temp_dir()); }
// Unlike safe_mkdir, this call and normalize_under_category yield a bare path, so no failure is
// translated here. The category text is passed on as given, without a check against known names.
LossyText ensure_category_path(const FileSystem& fs, std::string_view category, PathText path_or_name) {
  return text_of(fs.ensure_category_path(category, path_or_name.text));
}
LossyText normalize_under_category(const FileSystem& fs, std::string_view category, PathText path_or_name) {
  return text_of(fs.normalize_under_category(category, path_or_name.text));
}

// The Python method names come from the signature strings, not from the C++ functions: write_text
// is published as atomic_write_text, and auto_root as new_auto_root_py. Renaming a wrapper is
// therefore harmless, but editing the start of a string changes the Python interface. The "--"
// line after each signature is CPython's marker that separates the text signature from the
// docstring.
ClassSpec build_file_system() {
  return ClassBuilder<FileSystem>(
             "ZORVFileSystem",
             "ZORVFileSystem(project_root)\n--\n\nPublic-facing filesystem class.\n\n"
             "This struct provides a comprehensive file system abstraction for ZORV, offering safe and reliable\n"
             "file operations with support for atomic writes, directory management, and structured data formats.")
      .constructor<&make>()
      .static_method<&auto_root>(
          "new_auto_root_py()\n--\n\nCreate a new file system with current working directory as root from Python")
      .method<&write_text>("atomic_write_text($self, path, text)\n--\n\n")
      .method<&write_bytes>("atomic_write_bytes($self, path, data)\n--\n\n")
      .method<&read_text>("read_text($self, path)\n--\n\n")
      .method<&write_json>("write_json($self, path, value)\n--\n\n")
      .method<&read_json>("read_json($self, path)\n--\n\n")
      .method<&exists>("exists($self, path)\n--\n\n")
      .method<&remove_file>("remove_file($self, path)\n--\n\n")
      .method<&remove_dir_all>("remove_dir_all($self, path)\n--\n\n")
      .method<&copy_file>("copy_file($self, from, to)\n--\n\n")
      .method<&append_text>("append_text($self, path, text)\n--\n\n")
      .method<&safe_mkdir>("safe_mkdir($self, path)\n--\n\n")
      .method<&ensure_parent_dir>("ensure_parent_dir($self, path)\n--\n\n")
      .method<&project_root>("get_project_root($self)\n--\n\n")
      .method<&app_dir>("get_app_dir($self)\n--\n\n")
      .method<&logs_dir>("get_logs_dir($self)\n--\n\n")
      .method<&cache_dir>("get_cache_dir($self)\n--\n\n")
      .method<&reports_dir>("get_reports_dir($self)\n--\n\n")
      .method<&observability_dir>("get_observability_dir($self)\n--\n\n")
      .method<&temp_dir>("get_temp_dir($self)\n--\n\n")
      .method<&ensure_category_path>("ensure_category_path($self, category, path_or_name)\n--\n\n")
      .method<&normalize_under_category>("normalize_under_category($self, category, path_or_name)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

// Stands outside the namespaces, hence the qualified names. The class name repeats the one given
// to ClassBuilder, so change both together.
ZORV_PY_CLASS(zorv::FileSystem, "ZORVFileSystem", zorv::py::build_file_system)
