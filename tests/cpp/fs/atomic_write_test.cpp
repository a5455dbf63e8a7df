/*
 * Exercises atomic file replacement and JSON reading and writing through a FileSystem rooted in a
 * fresh directory for each test. The checks compare whole directory listings as well as contents,
 * because a leftover temporary file would show up only in the listing. Errors are compared mostly
 * as full text, so both the operation prefix and the system message count as behaviour that
 * callers see. Where the temporary name must be known beforehand, the test calls
 * fs::atomic_replace directly with its own name generator instead of going through FileSystem.
 */
#include "zorv/fs/atomic_write.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fs/test_dir.h"
#include "zorv/fs/file_system.h"

namespace zorv {
namespace {

namespace sfs = std::filesystem;
using testing::entries;
using testing::ScopedCwd;
using testing::slurp;
using testing::spit;
using testing::TestDir;

// Success becomes "ok", so a call that wrongly succeeds fails the text comparison with a readable
// value, and error() is read only when there is an error.
std::string error_text(const Status& s) { return s ? std::string("ok") : s.error().message(); }

TEST(AtomicWrite, CreatesDirectoryAndLeavesOnlyTheTarget) {
  TestDir dir;
  FileSystem area(dir.path());
  ASSERT_TRUE(area.atomic_write_text(dir / "out/data.txt", "hi"));
  EXPECT_EQ(entries(dir / "out"), (std::set<std::string>{"data.txt"}));
  EXPECT_EQ(slurp(dir / "out/data.txt"), "hi");

  // The second write goes over an existing file: the old text must be gone and the listing must
  // still hold one name.
  ASSERT_TRUE(area.atomic_write_text(dir / "out/data.txt", "second"));
  EXPECT_EQ(entries(dir / "out"), (std::set<std::string>{"data.txt"}));
  EXPECT_EQ(slurp(dir / "out/data.txt"), "second");

  const std::uint8_t bytes[] = {0, 1, 2, 0xFF};
  ASSERT_TRUE(area.atomic_write_bytes(dir / "out/blob.bin", bytes));
  // The length 4 is required: the literal starts with a zero byte, so building the string without
  // it would give an empty string.
  EXPECT_EQ(slurp(dir / "out/blob.bin"), std::string("\0\1\2\xFF", 4));
  EXPECT_EQ(entries(dir / "out"), (std::set<std::string>{"blob.bin", "data.txt"}));
}

TEST(AtomicWrite, BareFileNameWritesInTheCurrentDirectory) {
  TestDir dir;
  // Declared after dir and therefore destroyed first, so the process has left the directory before
  // dir itself is destroyed.
  ScopedCwd cwd(dir.path());
  FileSystem area(dir.path());
  ASSERT_TRUE(area.atomic_write_text("state.json", "{}"));
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"state.json"}));
}

TEST(AtomicWrite, FailedRenameRemovesTheTemporaryFileAndKeepsTheTarget) {
  TestDir dir;
  FileSystem area(dir.path());
  // A regular file cannot be renamed onto a directory, so the write fails only at its last step,
  // when the temporary file already exists. The listing below then proves that it was cleaned up.
  sfs::create_directories(dir / "out/target/child");
  EXPECT_EQ(error_text(area.atomic_write_text(dir / "out/target", "hi")),
            "atomic_write_text rename failed: Is a directory");
  EXPECT_EQ(entries(dir / "out"), (std::set<std::string>{"target"}));
  EXPECT_TRUE(sfs::is_directory(dir / "out/target/child"));

  const std::uint8_t bytes[] = {1};
  EXPECT_EQ(error_text(area.atomic_write_bytes(dir / "out/target", bytes)),
            "atomic_write_bytes rename failed: Is a directory");
  EXPECT_EQ(entries(dir / "out"), (std::set<std::string>{"target"}));
}

TEST(AtomicWrite, ParentThatCannotBeCreated) {
  TestDir dir;
  FileSystem area(dir.path());
  spit(dir / "file", "x");
  // "file" is a regular file, so nothing can be created beneath it. The message keeps the
  // safe_mkdir prefix, which shows that the parent step failed before any temporary file was
  // opened.
  EXPECT_EQ(error_text(area.atomic_write_text(dir / "file/sub/t.txt", "hi")), "safe_mkdir failed: Not a directory");
  EXPECT_EQ(error_text(area.write_json(dir / "file/t.json", nlohmann::json::object())),
            "safe_mkdir failed: Not a directory");
}

TEST(AtomicWrite, PlantedLinkAtTheTemporaryNameIsNotFollowed) {
  TestDir dir;
  FileSystem area(dir.path());
  spit(dir / "victim.txt", "untouched");
  sfs::create_symlink(dir / "victim.txt", dir / ".tmp_fixed");
  // Ignores the time and target name it is given, so the link can be put in place under the exact
  // name the write will use.
  auto fixed = [](std::int64_t, std::string_view) { return std::string(".tmp_fixed"); };
  // "File exists" is what exclusive creation reports when the name is taken, even by a link.
  // Opening without it would write through the link into victim.txt.
  EXPECT_EQ(error_text(fs::atomic_replace(area, dir / "target.txt", "evil", "atomic_write_text", fixed)),
            "atomic_write_text open tmp failed: File exists");
  EXPECT_EQ(slurp(dir / "victim.txt"), "untouched");
  // The link must survive: cleanup may remove only a temporary file that this call created itself.
  EXPECT_TRUE(sfs::is_symlink(dir / ".tmp_fixed"));
  EXPECT_FALSE(sfs::exists(dir / "target.txt"));

  // A dangling link is refused too, so nothing is created at its target.
  sfs::create_symlink(dir / "created_by_link", dir / ".tmp_dangling");
  auto dangling = [](std::int64_t, std::string_view) { return std::string(".tmp_dangling"); };
  EXPECT_EQ(error_text(fs::atomic_replace(area, dir / "target.txt", "evil", "atomic_write_bytes", dangling)),
            "atomic_write_bytes open tmp failed: File exists");
  EXPECT_FALSE(sfs::exists(dir / "created_by_link"));
}

TEST(AtomicWrite, TemporaryNameCarriesTimeTargetAndRandomSuffix) {
  std::string a = fs::random_temp_name(1234, "state.json");
  std::string b = fs::random_temp_name(1234, "state.json");
  // The prefix is 5 characters for ".tmp_", 4 for the time, 1 underscore, 10 for "state.json" and
  // 1 dot, 21 in total. The suffix adds 16 more.
  EXPECT_EQ(a.substr(0, 21), ".tmp_1234_state.json.");
  EXPECT_EQ(a.size(), 21u + 16u);
  EXPECT_NE(a, b);
  // A 300-character target name has to be shortened, since common file systems limit one name to
  // 255 bytes.
  EXPECT_LE(fs::random_temp_name(1234, std::string(300, 'n')).size(), 255u);
}

TEST(WriteJson, PrettyFormWithSortedKeysAndNoFinalNewline) {
  TestDir dir;
  FileSystem area(dir.path());
  nlohmann::json doc = nlohmann::json::object();
  // Inserted in the order b, a but expected as a, b, because the default nlohmann object type
  // keeps its keys sorted.
  doc["b"] = 1;
  doc["a"] = nlohmann::json::array();
  ASSERT_TRUE(area.write_json(dir / "doc.json", doc));
  EXPECT_EQ(slurp(dir / "doc.json"), "{\n  \"a\": [],\n  \"b\": 1\n}");

  // nlohmann turns a braced list into an object only if every element is a pair starting with a
  // string, so "y" becomes a three-element array. Its string mixes characters that need escaping
  // (quote, backslash, newline, 0x01) with a slash and a two-byte UTF-8 letter that must pass
  // through unchanged.
  nlohmann::json nested = {
      {"z", {{"y", {1, 2.5, "t\"x\\\n\x01/\xC3\xA9"}}, {"e", nlohmann::json::object()}}},
      {"m", nullptr},
      {"k", true},
  };
  ASSERT_TRUE(area.write_json(dir / "nested.json", nested));
  EXPECT_EQ(slurp(dir / "nested.json"),
            "{\n"
            "  \"k\": true,\n"
            "  \"m\": null,\n"
            "  \"z\": {\n"
            "    \"e\": {},\n"
            "    \"y\": [\n"
            "      1,\n"
            "      2.5,\n"
            "      \"t\\\"x\\\\\\n\\u0001/\xC3\xA9\"\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"doc.json", "nested.json"}));
  EXPECT_EQ(area.read_json(dir / "nested.json").value(), nested);
}

TEST(ReadJson, WholeTextMustBeOneValue) {
  TestDir dir;
  FileSystem area(dir.path());
  spit(dir / "stray.json", "[1,2]x");
  // The array fills columns 1 to 5, so the stray x is reported at column 6. Whitespace on either
  // side, as in the next case, is accepted.
  EXPECT_EQ(area.read_json(dir / "stray.json").error().message(),
            "json read failed: trailing characters at line 1 column 6");
  spit(dir / "spaced.json", "  [1,2] \n");
  EXPECT_EQ(area.read_json(dir / "spaced.json").value(), nlohmann::json({1, 2}));
  EXPECT_EQ(area.read_json(dir / "missing.json").error().message(),
            "read_text open failed: No such file or directory");

  // Pins the nesting limit on both sides: 127 open arrays parse, 128 are refused.
  std::string deep127 = std::string(127, '[') + std::string(127, ']');
  std::string deep128 = std::string(128, '[') + std::string(128, ']');
  spit(dir / "d127.json", deep127);
  spit(dir / "d128.json", deep128);
  EXPECT_TRUE(area.read_json(dir / "d127.json").has_value());
  auto refused = area.read_json(dir / "d128.json");
  ASSERT_FALSE(refused.has_value());
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(refused.error().message().rfind("json read failed: ", 0), 0u) << refused.error().message();
}

}  // namespace
}  // namespace zorv
