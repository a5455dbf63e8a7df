/*
 * Implements the application's file area: directory accessors, and reads and writes that report
 * errors as a fixed phrase plus the system's text. The accessors go through make_dirs and ignore
 * its result, while safe_mkdir passes the same result on as an error. Appending and copying first
 * call prepare_parent, so a write into a missing directory creates it. JSON is layered on the text
 * operations: read_json on read_text, write_json on atomic_write_text.
 */
#include "zorv/fs/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zorv/fs/fd.h"
#include "zorv/fs/path_rules.h"
#include "zorv/util/text.h"
#include "zorv/util/json.h"

namespace zorv {

namespace sfs = std::filesystem;
using fs::errno_text;

namespace {

// Must match the names used by the get_..._dir accessors in the class; any other category falls
// back to the application directory.
constexpr std::array<std::string_view, 5> kCategories = {"logs", "tmp", "cache", "reports", "observability"};

bool is_category(std::string_view name) {
  for (auto c : kCategories)
    if (c == name) return true;
  return false;
}

Error failed(std::string_view phrase, const std::string& inner) {
  return Error::other(std::string(phrase) + ": " + inner);
}

// create_dir_all semantics: the empty path succeeds and touches nothing.
std::error_code make_dirs(const sfs::path& p) {
  std::error_code ec;
  if (p.empty()) return ec;
  sfs::create_directories(p, ec);
  if (ec) {
    // Another thread or process may have made it meanwhile.
    std::error_code ec2;
    if (sfs::is_directory(p, ec2)) return {};
  }
  return ec;
}

// The error_code overload keeps a failure, such as a deleted working directory, from throwing.
Result<sfs::path> current_dir() {
  std::error_code ec;
  sfs::path cwd = sfs::current_path(ec);
  if (ec) return fail(failed("detect project root failed", ec.message()));
  return cwd;
}

}  // namespace

// Builds app_dir_ from the member, as the parameter has already been moved from. This relies on
// project_root_ being declared before app_dir_.
FileSystem::FileSystem(path project_root)
    : project_root_(std::move(project_root)), app_dir_(project_root_ / ".zor") {}

FileSystem::FileSystem(path project_root, path app_dir)
    : project_root_(std::move(project_root)), app_dir_(std::move(app_dir)) {}

Result<FileSystem> FileSystem::new_auto_root() {
  auto cwd = current_dir();
  if (!cwd) return fail(cwd.error());
  return FileSystem(*cwd);
}

Result<FileSystem> FileSystem::with_app_data_root(const path& app_data_root) {
  auto cwd = current_dir();
  if (!cwd) return fail(cwd.error());
  path app = *cwd / app_data_root;
  return FileSystem(*cwd, std::move(app));
}

FileSystem::path FileSystem::get_app_dir() const {
  (void)make_dirs(app_dir_);
  return app_dir_;
}

FileSystem::path FileSystem::category_dir(std::string_view name) const {
  path base = get_app_dir();
  path dir = base / path(std::string(name));
  (void)make_dirs(dir);
  return dir;
}

namespace {

// A result without a parent falls back to creating the base. Errors are dropped, as the accessors
// promise never to fail.
void make_parent_quietly(const sfs::path& result, const sfs::path& base) {
  auto parent = fs::path_parent(result);
  (void)make_dirs(parent ? *parent : base);
}

}  // namespace

FileSystem::path FileSystem::ensure_category_path(std::string_view category, const path& path_or_name) const {
  path base = is_category(category) ? category_dir(category) : get_app_dir();
  // The whole relative path is kept: logs with a/b.txt gives logs/a/b.txt, and the directory a is
  // created.
  path result = base / path_or_name;
  make_parent_quietly(result, base);
  return result;
}

FileSystem::path FileSystem::normalize_under_category(std::string_view category,
                                                      const path& path_or_name) const {
  path base = is_category(category) ? category_dir(category) : get_app_dir();
  // Only the last component counts: logs with a/b.txt gives logs/b.txt.
  auto name = fs::path_file_name(path_or_name);
  path result = base / path(name.value_or(std::string()));
  make_parent_quietly(result, base);
  return result;
}

// Any failure of stat counts as absent, so a dangling link or a directory that may not be searched
// also gives false.
bool FileSystem::exists(const path& p) const {
  struct stat st;
  return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

Result<FileSystem::path> FileSystem::safe_mkdir(const path& p) const {
  if (auto ec = make_dirs(p)) return fail(failed("safe_mkdir failed", ec.message()));
  return p;
}

namespace fs {

// The first step of every write: create the target's parent directory.
Status prepare_parent(const FileSystem& area, const sfs::path& p) {
  auto parent = path_parent(p);
  // A bare file name has an empty parent instead of none; it goes on to safe_mkdir, which succeeds
  // for the empty path without touching the disk.
  if (!parent) return {};
  auto made = area.safe_mkdir(*parent);
  if (!made) return fail(made.error());
  return {};
}

}  // namespace fs

Result<FileSystem::path> FileSystem::ensure_parent_dir(const path& p) const {
  auto parent = fs::path_parent(p);
  if (!parent) return project_root_;
  return safe_mkdir(*parent);
}

Result<std::string> FileSystem::read_text(const path& p) const {
  // Non-blocking, so that opening a FIFO cannot wait for a writer; FIFOs,
  // sockets and devices are refused, as they may never end (a directory
  // fails at the read, as before).
  fs::Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(failed("read_text open failed", errno_text(errno)));
  struct stat st;
  // Examines the opened descriptor, not the path, so the check and the read concern the same file
  // even if the path is replaced in between.
  if (::fstat(fd.get(), &st) != 0) return fail(failed("read_text open failed", errno_text(errno)));
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(failed("read_text open failed", "not a regular file"));
  std::string out;
  // The size is only a hint to save reallocations. The loop reads to the end of the file, so one
  // that grows or reports size 0 is still read in full.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(failed("read_text read failed", errno_text(errno)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  // Checked once the whole file is in memory, because a multi-byte character may be split between
  // two reads.
  if (!util::is_valid_utf8(out)) return fail(failed("read_text read failed", "stream did not contain valid UTF-8"));
  return out;
}

Result<nlohmann::json> FileSystem::read_json(const path& p) const {
  auto text = read_text(p);
  // Passed on unchanged, so the caller sees the phrase of read_text; only parse errors get the
  // JSON phrase.
  if (!text) return fail(text.error());
  auto doc = util::json_parse(*text);
  if (!doc) return fail(failed("json read failed", doc.error().text()));
  return std::move(*doc);
}

Status FileSystem::write_json(const path& p, const nlohmann::json& document) const {
  // The writer cannot fail: it has a form for every value (invalid UTF-8
  // becomes U+FFFD, a non-finite number null).
  return atomic_write_text(p, util::json_pretty(document));
}

Status FileSystem::append_text(const path& p, std::string_view text) const {
  if (auto ok = fs::prepare_parent(*this, p); !ok) return ok;
  // O_APPEND places each write at the current end of the file, even when another process has
  // appended meanwhile.
  fs::Fd fd(::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return fail(failed("append_text open failed", errno_text(errno)));
  if (int err = fs::write_all(fd.get(), text.data(), text.size()))
    return fail(failed("append_text write failed", errno_text(err)));
  return {};
}

Status FileSystem::copy_file(const path& from, const path& to) const {
  // Runs before the source is looked at, so a copy that fails for a missing source may still have
  // created the target's directories.
  if (auto ok = fs::prepare_parent(*this, to); !ok) return ok;
  std::error_code ec;
  sfs::copy_file(from, to, sfs::copy_options::overwrite_existing, ec);
  if (ec) return fail(failed("copy_file failed", ec.message()));
  return {};
}

Status FileSystem::remove_file(const path& p) const {
  // ENOENT counts as success, so removal can be repeated. unlink removes a symbolic link itself,
  // not the file it points to.
  if (::unlink(p.c_str()) != 0 && errno != ENOENT) return fail(failed("remove_file failed", errno_text(errno)));
  return {};
}

}  // namespace zorv
