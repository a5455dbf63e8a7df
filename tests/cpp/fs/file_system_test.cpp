/*
 * Checks the paths that FileSystem computes, the file operations it performs and the
 * path-splitting rules in fs. Tests that touch the disk work in a directory of their own, where
 * ".zor" under the project root is the default app directory. Two styles of failure are pinned:
 * directory accessors still return a path when creation fails, while file operations hand back a
 * Status or Result whose text names the step that failed. That step may belong to a helper, as
 * when append_text reports a safe_mkdir error.
 */
#include "zorv/fs/file_system.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fs/test_dir.h"
#include "zorv/fs/path_rules.h"

namespace zorv {
namespace {

namespace sfs = std::filesystem;
using testing::entries;
using testing::ScopedCwd;
using testing::slurp;
using testing::spit;
using testing::TestDir;

std::string error_text(const Status& s) { return s ? std::string("ok") : s.error().message(); }
// Overload for calls that return a value; the value itself is dropped, so both kinds of result can
// be compared with the same strings.
template <class T>
std::string error_text(const Result<T>& r) {
  return r ? std::string("ok") : r.error().message();
}

TEST(FileSystemConstruction, AutoRootIsTheCurrentDirectoryAndCreatesNothing) {
  TestDir dir;
  // Must come before new_auto_root, which takes the root from the current directory at the time of
  // the call.
  ScopedCwd cwd(dir.path());
  auto area = FileSystem::new_auto_root();
  ASSERT_TRUE(area.has_value());
  // Compared with current_path() rather than dir.path(), because the system may report the same
  // directory under a resolved name if a link leads to it.
  EXPECT_EQ(area->get_project_root(), sfs::current_path());
  EXPECT_EQ(area->get_project_root() / ".zor", sfs::current_path() / ".zor");
  EXPECT_TRUE(entries(dir.path()).empty());

  // A relative app directory is joined to the current directory, while an absolute one is kept as
  // it is.
  auto custom = FileSystem::with_app_data_root("data/app");
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->get_app_dir(), sfs::current_path() / "data/app");
  auto absolute = FileSystem::with_app_data_root(dir / "abs");
  EXPECT_EQ(absolute->get_app_dir(), dir / "abs");
}

TEST(FileSystemConstruction, PathsAreKeptExactlyAsPassed) {
  TestDir dir;
  ScopedCwd cwd(dir.path());
  // Joining an empty root with ".zor" gives the relative path ".zor", not "/.zor".
  FileSystem empty{sfs::path()};
  EXPECT_EQ(empty.get_project_root(), sfs::path());
  EXPECT_EQ(empty.get_app_dir(), sfs::path(".zor"));
  FileSystem odd{sfs::path("a/../b/")};
  // native() compares the exact spelling. Path equality works by component and would overlook
  // differences such as doubled slashes.
  EXPECT_EQ(odd.get_project_root().native(), "a/../b/");
}

TEST(FileSystemDirectories, LogsDirCreatesAppDirAndCategory) {
  TestDir dir;
  FileSystem area(dir.path());
  EXPECT_EQ(area.get_logs_dir(), dir / ".zor/logs");
  EXPECT_TRUE(sfs::is_directory(dir / ".zor/logs"));
  // The repeated call finds the directory already there and must give the same path. The listing
  // after it shows that only the requested category was made, not its siblings.
  EXPECT_EQ(area.get_logs_dir(), dir / ".zor/logs");
  EXPECT_EQ(entries(dir / ".zor"), (std::set<std::string>{"logs"}));

  EXPECT_EQ(area.get_temp_dir(), dir / ".zor/tmp");
  EXPECT_EQ(area.get_cache_dir(), dir / ".zor/cache");
  EXPECT_EQ(area.get_reports_dir(), dir / ".zor/reports");
  EXPECT_EQ(area.get_observability_dir(), dir / ".zor/observability");
  EXPECT_EQ(entries(dir / ".zor"), (std::set<std::string>{"cache", "logs", "observability", "reports", "tmp"}));
}

TEST(FileSystemDirectories, AccessorsSwallowCreationFailures) {
  TestDir dir;
  spit(dir / "blocker", "x");
  // The root is a regular file, so neither ".zor" nor "logs" can be created. The accessor still
  // returns the computed path, and a caller learns of the problem only when it uses that path.
  FileSystem area(dir / "blocker");
  EXPECT_EQ(area.get_logs_dir(), dir / "blocker/.zor/logs");
}

TEST(FileSystemDirectories, CategoryPaths) {
  TestDir dir;
  FileSystem area(dir.path());
  const sfs::path app = dir / ".zor";
  struct Case {
    const char* category;
    const char* input;
    bool normalize;
    sfs::path expected;
  };
  // Rows with false keep the input whole: ".." stays in the result, and an absolute input replaces
  // the base, as path joining does. Rows with true keep only the last name, so "../../etc/c.txt"
  // becomes "logs/c.txt"; with no usable name, as for "..", the result is "logs/" with its slash.
  // Category names are case-sensitive, and an unknown one such as "Logs" or "data" maps to the app
  // directory itself.
  const Case cases[] = {
      {"logs", "a/b/c.txt", false, app / "logs/a/b/c.txt"},
      {"logs", "../x.txt", false, app / "logs/../x.txt"},
      {"logs", "/etc/abs.txt", false, "/etc/abs.txt"},
      {"Logs", "x", false, app / "x"},
      {"data", "x", false, app / "x"},
      {"reports", "r.json", false, app / "reports/r.json"},
      {"logs", "../../etc/c.txt", true, app / "logs/c.txt"},
      {"logs", "..", true, app / "logs/"},
      {"logs", "", true, app / "logs/"},
      {"logs", "./.", true, app / "logs/"},
      {"logs", "dir/name.txt/", true, app / "logs/name.txt"},
      {"cache", "/abs/file.bin", true, app / "cache/file.bin"},
      {"other", "q/z.txt", true, app / "z.txt"},
  };
  for (const auto& c : cases) {
    auto got = c.normalize ? area.normalize_under_category(c.category, c.input)
                           : area.ensure_category_path(c.category, c.input);
    // Compared as raw text so that the trailing slash counts; the category and input identify the
    // failing row.
    EXPECT_EQ(got.native(), c.expected.native()) << c.category << " " << c.input;
  }
  // Only the parents of the requested file are created, never the file, and an unknown category
  // leaves no directory of its own.
  EXPECT_TRUE(sfs::is_directory(app / "logs/a/b"));
  EXPECT_FALSE(sfs::exists(app / "logs/a/b/c.txt"));
  EXPECT_FALSE(sfs::exists(app / "Logs"));
  EXPECT_FALSE(sfs::exists(app / "data"));
}

TEST(FileSystemOperations, ExistsAndParents) {
  TestDir dir;
  FileSystem area(dir.path());
  EXPECT_FALSE(area.exists(""));
  EXPECT_TRUE(area.exists(dir.path()));
  EXPECT_FALSE(area.exists(dir / "missing"));
  sfs::create_symlink(dir / "missing", dir / "dangling");
  // exists follows links, so a link to a missing target counts as absent although the entry is
  // there.
  EXPECT_FALSE(area.exists(dir / "dangling"));

  // A bare name has a parent, the empty path, and that is returned unchanged. "" and "/" have no
  // parent at all, so the project root is returned instead.
  EXPECT_EQ(area.ensure_parent_dir("state.json").value(), sfs::path());
  EXPECT_EQ(area.ensure_parent_dir("").value(), dir.path());
  EXPECT_EQ(area.ensure_parent_dir("/").value(), dir.path());
  EXPECT_EQ(area.ensure_parent_dir(dir / "p/q/r.txt").value(), dir / "p/q");
  EXPECT_TRUE(sfs::is_directory(dir / "p/q"));

  EXPECT_EQ(area.safe_mkdir(dir / "m/n").value(), dir / "m/n");
  // Creating a directory that already exists is a success, so callers need not check first.
  EXPECT_EQ(area.safe_mkdir(dir / "m/n").value(), dir / "m/n");
  spit(dir / "file", "x");
  EXPECT_EQ(error_text(area.safe_mkdir(dir / "file/sub")), "safe_mkdir failed: Not a directory");
  EXPECT_EQ(error_text(area.append_text(dir / "file/sub/log.txt", "a")), "safe_mkdir failed: Not a directory");
}

TEST(FileSystemOperations, AppendCreatesDirectoriesAndNeverTruncates) {
  TestDir dir;
  FileSystem area(dir.path());
  ASSERT_TRUE(area.append_text(dir / "new/dir/log.txt", "a"));
  ASSERT_TRUE(area.append_text(dir / "new/dir/log.txt", "a"));
  EXPECT_EQ(slurp(dir / "new/dir/log.txt"), "aa");
  // The parent exists here, so directory creation passes and the failure comes from opening "new",
  // which is a directory.
  EXPECT_EQ(error_text(area.append_text(dir / "new", "x")), "append_text open failed: Is a directory");
}

TEST(FileSystemOperations, ReadText) {
  TestDir dir;
  FileSystem area(dir.path());
  // The byte order mark and the CRLF must come back untouched: reading neither strips nor
  // converts.
  spit(dir / "bom.txt", "\xEF\xBB\xBFline\r\n");
  EXPECT_EQ(area.read_text(dir / "bom.txt").value(), "\xEF\xBB\xBFline\r\n");
  // 0xE9 opens a three-byte UTF-8 sequence, but the text ends there, so the whole read is refused
  // rather than repaired.
  spit(dir / "latin1.txt", "caf\xE9");
  EXPECT_EQ(error_text(area.read_text(dir / "latin1.txt")),
            "read_text read failed: stream did not contain valid UTF-8");
  EXPECT_EQ(error_text(area.read_text(dir / "missing.txt")),
            "read_text open failed: No such file or directory");
  // Linux lets a directory be opened for reading and fails on the read itself, hence "read failed"
  // and not "open failed".
  EXPECT_EQ(error_text(area.read_text(dir.path())), "read_text read failed: Is a directory");
  // A FIFO without a writer once blocked the call forever; devices never end.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_text(area.read_text(dir / "fifo")), "read_text open failed: not a regular file");
  EXPECT_EQ(error_text(area.read_text("/dev/zero")), "read_text open failed: not a regular file");
}

TEST(FileSystemOperations, CopyAndRemove) {
  TestDir dir;
  FileSystem area(dir.path());
  spit(dir / "a.txt", "one");
  // Longer than the source on purpose: without truncation the copy would leave "oneer and longer".
  spit(dir / "b.txt", "older and longer");
  ASSERT_TRUE(area.copy_file(dir / "a.txt", dir / "b.txt"));
  EXPECT_EQ(slurp(dir / "b.txt"), "one");
  ASSERT_TRUE(area.copy_file(dir / "a.txt", dir / "deep/c.txt"));
  EXPECT_EQ(slurp(dir / "deep/c.txt"), "one");
  EXPECT_EQ(error_text(area.copy_file(dir / "none.txt", dir / "d.txt")),
            "copy_file failed: No such file or directory");

  // Removing something absent succeeds, here and for remove_dir_all below, so cleanup can be
  // repeated. Each call still refuses the wrong kind of entry: remove_file a directory,
  // remove_dir_all a file.
  EXPECT_TRUE(area.remove_file(dir / "none.txt"));
  EXPECT_TRUE(area.remove_file(dir / "a.txt"));
  EXPECT_FALSE(sfs::exists(dir / "a.txt"));
  EXPECT_EQ(error_text(area.remove_file(dir / "deep")), "remove_file failed: Is a directory");

  EXPECT_TRUE(area.remove_dir_all(dir / "none"));
  EXPECT_EQ(error_text(area.remove_dir_all(dir / "b.txt")), "remove_dir_all failed: Not a directory");
  EXPECT_TRUE(sfs::exists(dir / "b.txt"));
}

TEST(FileSystemOperations, RemoveDirAllRemovesLinksWithoutFollowingThem) {
  TestDir dir;
  FileSystem area(dir.path());
  // "keep" lies outside the tree but is reachable through two links inside it. Descending through
  // link_dir would delete precious.txt, so the links must be removed as entries. The FIFO checks
  // that special files are removed as well.
  sfs::create_directories(dir / "keep/inner");
  spit(dir / "keep/inner/precious.txt", "p");
  spit(dir / "keep/file.txt", "f");
  sfs::create_directories(dir / "tree/a/b/c");
  spit(dir / "tree/a/b/c/x.txt", "x");
  spit(dir / "tree/top.txt", "t");
  sfs::create_directory_symlink(dir / "keep", dir / "tree/a/link_dir");
  sfs::create_symlink(dir / "keep/file.txt", dir / "tree/link_file");
  ::mkfifo((dir / "tree/a/fifo").c_str(), 0600);

  // The streamed part runs only if the assertion fails, so its text describes a second attempt on
  // whatever the first one left.
  ASSERT_TRUE(area.remove_dir_all(dir / "tree")) << error_text(area.remove_dir_all(dir / "tree"));
  EXPECT_FALSE(sfs::exists(dir / "tree"));
  EXPECT_EQ(slurp(dir / "keep/inner/precious.txt"), "p");
  EXPECT_EQ(slurp(dir / "keep/file.txt"), "f");

  // A link at the top is not a directory: refused, and its target kept.
  sfs::create_directory_symlink(dir / "keep", dir / "top_link");
  EXPECT_EQ(error_text(area.remove_dir_all(dir / "top_link")), "remove_dir_all failed: Not a directory");
  EXPECT_EQ(slurp(dir / "keep/inner/precious.txt"), "p");
}

TEST(PathRules, ParentAndFileName) {
  struct Case {
    const char* path;
    std::optional<std::string> parent;
    std::optional<std::string> name;
  };
  // An empty parent and no parent are different answers: "state.json" has the parent "", while "/"
  // has none. A trailing slash or "/." is ignored, so "a/b/." splits into "a" and "b". ".." never
  // counts as a file name but can still have a parent, as "foo/.." shows.
  const Case cases[] = {
      {"", std::nullopt, std::nullopt},
      {"/", std::nullopt, std::nullopt},
      {"state.json", "", "state.json"},
      {"data/state.json", "data", "state.json"},
      {"/abs/x.txt", "/abs", "x.txt"},
      {"/x.txt", "/", "x.txt"},
      {"a/b/", "a", "b"},
      {"a/b/.", "a", "b"},
      {"a//b", "a", "b"},
      {"foo/..", "foo", std::nullopt},
      {"..", "", std::nullopt},
      {".", "", std::nullopt},
      {"./x", ".", "x"},
  };
  for (const auto& c : cases) {
    auto parent = fs::path_parent(c.path);
    // Converted to an optional string so that a missing parent stays distinct from an empty one
    // and the spelling is compared exactly.
    EXPECT_EQ(parent ? std::optional<std::string>(parent->native()) : std::nullopt, c.parent) << c.path;
    EXPECT_EQ(fs::path_file_name(c.path), c.name) << c.path;
  }
}

}  // namespace
}  // namespace zorv
