/*
 * These tests check a scanner that reads JSON text and records the top-level value's kind, its
 * scalar or text, and which watched keys an object has. The main test runs it and the tree reader
 * over a shared corpus and requires the same answers. The compact text is tested with it, because
 * the plain flag the scan sets is passed on to compact_json.
 */
#include "zorv/validation/impl/top_level_scan.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "validation/json_corpus.h"
#include "zorv/util/json.h"

namespace zorv::validation {
namespace {

using nlohmann::json;
using Kind = TopLevel::Kind;

Kind kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::boolean: return Kind::boolean;
    case json::value_t::number_integer: return Kind::signed_integer;
    case json::value_t::number_unsigned: return Kind::unsigned_integer;
    case json::value_t::number_float: return Kind::floating;
    case json::value_t::string: return Kind::string;
    case json::value_t::array: return Kind::array;
    case json::value_t::object: return Kind::object;
    // A null value takes this branch, as do the library's value types that have no case above.
    default: return Kind::null;
  }
}

// The scan accepts exactly what the reader accepts and keeps the same
// top-level kind, scalar, text and key set.
TEST(TopLevelScan, AgreesWithTheReader) {
  // The keys include a duplicate "a", an empty key, one with a quote and two long ones with a
  // common start.
  const std::vector<std::string> keys = {"a",  "b",  "id", "name", "k\"q", "\xc3\xa9", "zz", "a",
                                         "",   "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab"};
  const WatchedKeys watched(keys);
  int accepted = 0, refused = 0;
  for (const auto& doc : testing::json_corpus()) {
    SCOPED_TRACE("document: " + doc);
    auto tree = util::json_parse(doc);
    TopLevel top;
    const bool scanned = scan_top_level(doc, watched, top);
    // This must hold before the tree is dereferenced below; error() is read only when there is no
    // tree.
    ASSERT_EQ(scanned, tree.has_value()) << (tree ? "" : tree.error().text());
    if (!scanned) {
      ++refused;
      continue;
    }
    ++accepted;
    // The text must come out the same with and without the scan's plain flag.
    EXPECT_EQ(compact_json(doc), util::json_compact(*tree));
    EXPECT_EQ(compact_json(doc, top.plain), util::json_compact(*tree));
    ASSERT_EQ(top.kind, kind_of(*tree));
    switch (top.kind) {
      case Kind::boolean: EXPECT_EQ(top.boolean, tree->get<bool>()); break;
      case Kind::signed_integer: EXPECT_EQ(top.signed_value, tree->get<std::int64_t>()); break;
      case Kind::unsigned_integer: EXPECT_EQ(top.unsigned_value, tree->get<std::uint64_t>()); break;
      case Kind::floating: EXPECT_EQ(top.float_value, tree->get<double>()); break;
      case Kind::string: EXPECT_EQ(top.text, tree->get_ref<const std::string&>()); break;
      case Kind::object:
        // Bit i of found_keys stands for keys[i], so both entries for "a" must be set or clear
        // together.
        for (std::size_t i = 0; i < keys.size(); ++i)
          EXPECT_EQ((top.found_keys >> i & 1) != 0, tree->contains(keys[i])) << keys[i];
        break;
      default: break;
    }
  }
  // The corpus reaches both sides.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

TEST(TopLevelScan, CompactTextSortsKeysAndKeepsTheLastOfARepeatedOne) {
  // The first "b", with its -0 and 1e3, is dropped whole for the second, whose own keys are sorted
  // too.
  EXPECT_EQ(compact_json(R"( { "b" : [ 1 , -0 , 1e3 ] , "a" : "\u00e9\n" , "b" : { "z" : null , "y" : true } } )"),
            "{\"a\":\"\xc3\xa9\\n\",\"b\":{\"y\":true,\"z\":null}}");
  EXPECT_EQ(compact_json("[1, 2, 3]"), "[1,2,3]");
  EXPECT_EQ(compact_json("[1, 2"), std::nullopt);
}

// A container of integers, unescaped strings and literals only is its own
// compact text less the whitespace; anything the writer would rewrite is not.
TEST(TopLevelScan, PlainContainersAreTheirTextWithoutWhitespace) {
  // Spaces inside the strings must survive while those between tokens go.
  const std::string plain = " [ 1 , \" a  b \" , [ true , null , \"\xc3\xa9\" ] , -5 , 9223372036854775807 ] ";
  TopLevel top;
  ASSERT_TRUE(scan_top_level(plain, WatchedKeys(), top));
  EXPECT_TRUE(top.plain);
  EXPECT_EQ(compact_json(plain, top.plain), "[1,\" a  b \",[true,null,\"\xc3\xa9\"],-5,9223372036854775807]");
  // Each of these is valid JSON but not plain: 1e2, for one, would be written as 100.0. The last
  // two integers lie just outside the 64-bit ranges.
  for (const char* doc : {"[1.0]", "[-0]", "[1e2]", "[{}]", "[\"\\n\"]", "[18446744073709551616]", "[-9223372036854775809]"}) {
    TopLevel other;
    ASSERT_TRUE(scan_top_level(doc, WatchedKeys(), other)) << doc;
    EXPECT_FALSE(other.plain) << doc;
  }
}

TEST(TopLevelScan, TooManyWatchedKeysIsLeftToTheReader) {
  // One key over the limit makes the scan return false on a readable document. At the limit it
  // succeeds, and since each key is "a", all 64 bits are set.
  std::vector<std::string> keys(kMaxWatchedKeys + 1, "a");
  TopLevel top;
  EXPECT_FALSE(scan_top_level(R"({"a":1})", WatchedKeys(keys), top));
  keys.pop_back();
  EXPECT_TRUE(scan_top_level(R"({"a":1})", WatchedKeys(keys), top));
  EXPECT_EQ(top.found_keys, ~std::uint64_t{0});
}

}  // namespace
}  // namespace zorv::validation
