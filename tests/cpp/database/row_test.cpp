/*
 * Checks how a row finds its values by column name and turns into a map or JSON object, and how a
 * result wraps a list of rows. One sample row serves most tests, with two names that differ only
 * in case and one value that is absent.
 */
#include "zorv/database/row.h"

#include <gtest/gtest.h>

namespace zorv::database {
namespace {

DbRow join_row() {
  auto names = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"ID", "id", "title", "n"});
  return DbRow(names, {Json("first"), Json("second"), Json("abc"), std::nullopt});
}

TEST(DbRow, LookupFoldsAsciiCaseAndTakesTheFirstMatch) {
  const DbRow row = join_row();
  ASSERT_NE(row.find("Id"), nullptr);
  EXPECT_EQ(**row.find("Id"), Json("first"));
  EXPECT_EQ(**row.find("TITLE"), Json("abc"));
  EXPECT_EQ(row.find("titl"), nullptr);
  ASSERT_NE(row.find("n"), nullptr);
  EXPECT_FALSE(*row.find("n"));  // present column, absent value
  EXPECT_EQ(row.size(), 4u);
}

TEST(DbRow, MapsKeepTheLastOfRepeatedNames) {
  const DbRow row = join_row();
  auto map = row.to_map();
  EXPECT_EQ(map.size(), 4u);  // "ID" and "id" differ as keys
  EXPECT_EQ(*map.at("id"), Json("second"));
  // Both columns have the same key, so the second value, 2, replaces the first. That is the
  // reverse of find, which stops at the first match.
  auto twice = DbRow(std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "a"}),
                     {Json(1), Json(2)});
  EXPECT_EQ(*twice.to_map().at("a"), Json(2));
  EXPECT_EQ(twice.to_json_object(), Json::parse(R"({"a":2})"));
  // Keys are sorted by byte, so ID comes before id, and the absent value becomes null.
  EXPECT_EQ(join_row().to_json_object().dump(), R"({"ID":"first","id":"second","n":null,"title":"abc"})");
}

TEST(DbResult, FromRowsCountsRows) {
  auto r = DbResult::from_rows({join_row(), join_row(), join_row()});
  EXPECT_EQ(r.row_count, 3u);
  EXPECT_EQ(r.affected_rows, 3u);
  EXPECT_FALSE(r.last_insert_id);
  DbResult copy = r;
  EXPECT_EQ(copy.rows.get(), r.rows.get());  // copies share the rows
  EXPECT_EQ(DbResult().row_count, 0u);
  EXPECT_TRUE(DbRow().columns().empty());
}

}  // namespace
}  // namespace zorv::database
