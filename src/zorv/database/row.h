// DbRow and DbResult — rows as the backends deliver them and query results.
//
// A row is the result's column names with one optional JSON value per column:
// absent (std::nullopt) is SQL NULL or a value no reading accepts, distinct
// from JSON null. Rows of one result share their column-name list, which is
// never changed after it is built, so copying a row is cheap and rows may be
// read on any thread. A result shares its unchangeable row list among copies.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace zorv::database {

using Json = nlohmann::json;
using ColumnNames = std::shared_ptr<const std::vector<std::string>>;

class DbRow {
 public:
  // An empty row: no columns, no values.
  DbRow();
  // REQUIRES: values.size() == columns->size().
  DbRow(ColumnNames columns, std::vector<std::optional<Json>> values);

  const std::vector<std::string>& columns() const noexcept { return *columns_; }
  const std::vector<std::optional<Json>>& values() const noexcept { return values_; }
  std::size_t size() const noexcept { return values_.size(); }

  // The value of the first column whose name equals `name` with ASCII letters
  // folded; null when no column matches (the value itself may be absent).
  const std::optional<Json>* find(std::string_view name) const noexcept;
  // Column name -> value; a name that occurs twice keeps its last column.
  std::unordered_map<std::string, std::optional<Json>> to_map() const;
  // The row as one JSON object: absent values become null, a repeated name
  // keeps its last column, members in ascending byte order of their names.
  Json to_json_object() const;

 private:
  ColumnNames columns_;
  std::vector<std::optional<Json>> values_;
};

struct DbResult {
  std::shared_ptr<const std::vector<DbRow>> rows = std::make_shared<const std::vector<DbRow>>();
  std::uint64_t row_count = 0;
  std::uint64_t affected_rows = 0;
  std::optional<std::int64_t> last_insert_id;

  // A backend's result: both counts are the number of rows, no last insert id.
  static DbResult from_rows(std::vector<DbRow> rows);
};

}  // namespace zorv::database
