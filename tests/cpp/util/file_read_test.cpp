#include "zorv/util/file_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_dir.h"

namespace zorv::util {
namespace {

using Outcome = FileRead::Outcome;

TEST(ReadRegularFile, OutcomeByKindOfPath) {
  testing::TempDir dir;
  const std::string text = dir.write("a.json", "{\"a\": 1}");
  std::filesystem::create_symlink(text, dir.path("link.json"));
  std::filesystem::create_symlink("/dev/zero", dir.path("zero.json"));
  std::filesystem::create_directories(dir.path("d.json"));
  struct Row {
    std::string path;
    std::size_t cap;
    Outcome outcome;
    std::string bytes;
    int error;
  };
  const Row rows[] = {
      {text, kMaxInputFileBytes, Outcome::Read, "{\"a\": 1}", 0},
      {dir.path("link.json"), kMaxInputFileBytes, Outcome::Read, "{\"a\": 1}", 0},
      {text, 8, Outcome::Read, "{\"a\": 1}", 0},
      {text, 7, Outcome::TooLarge, "", 0},
      {dir.path("zero.json"), kMaxInputFileBytes, Outcome::NotRegular, "", 0},
      {"/dev/null", kMaxInputFileBytes, Outcome::NotRegular, "", 0},
      {dir.path("d.json"), kMaxInputFileBytes, Outcome::Directory, "", 0},
      {dir.path("absent.json"), kMaxInputFileBytes, Outcome::Failed, "", ENOENT},
  };
  for (const Row& row : rows) {
    const FileRead r = read_regular_file(row.path.c_str(), row.cap);
    EXPECT_EQ(r.outcome, row.outcome) << row.path << " cap " << row.cap;
    EXPECT_EQ(r.bytes, row.bytes) << row.path;
    EXPECT_EQ(r.error, row.error) << row.path;
  }
}

}  // namespace
}  // namespace zorv::util
