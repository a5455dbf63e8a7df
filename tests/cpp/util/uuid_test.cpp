/*
 * Checks that generated UUID texts have the version 4 layout and do not repeat within a hundred
 * draws, and that fixed bytes give a known text.
 */
#include "zorv/util/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace zorv::util {
namespace {

TEST(Uuid, ShapeAndVersion) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string id = uuid_v4();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Uuid, FromBytesSetsVersionAndVariant) {
  // All-ones input shows bits being cleared (ff becomes 4f and bf), all-zero input shows them
  // being set (00 becomes 40 and 80).
  std::array<std::uint8_t, 16> ff;
  ff.fill(0xFF);
  EXPECT_EQ(uuid_v4_from_bytes(ff), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zero{};
  EXPECT_EQ(uuid_v4_from_bytes(zero), "00000000-0000-4000-8000-000000000000");
}

}  // namespace
}  // namespace zorv::util
