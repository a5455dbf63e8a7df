/*
 * Pairs column names with values by index, and the lookup and both conversions stop at the end of
 * the shorter list. Construction replaces a null name list with a shared empty one, which lets
 * them dereference columns_ without a check.
 */
#include "zorv/database/row.h"

#include "zorv/util/text.h"

namespace zorv::database {

namespace {
// Made once, on first use, with thread-safe initialization; later empty rows share it without
// allocating.
const ColumnNames& no_columns() {
  static const ColumnNames empty = std::make_shared<const std::vector<std::string>>();
  return empty;
}
}  // namespace

DbRow::DbRow() : columns_(no_columns()) {}

DbRow::DbRow(ColumnNames columns, std::vector<std::optional<Json>> values)
    : columns_(columns ? std::move(columns) : no_columns()), values_(std::move(values)) {}

const std::optional<Json>* DbRow::find(std::string_view name) const noexcept {
  const auto& names = *columns_;
  // Comparing lengths first skips most mismatches without folding letters.
  for (std::size_t i = 0; i < names.size() && i < values_.size(); ++i)
    if (names[i].size() == name.size() && util::ascii_iequals(names[i], name)) return &values_[i];
  return nullptr;
}

std::unordered_map<std::string, std::optional<Json>> DbRow::to_map() const {
  std::unordered_map<std::string, std::optional<Json>> map;
  const auto& names = *columns_;
  for (std::size_t i = 0; i < names.size() && i < values_.size(); ++i) map.insert_or_assign(names[i], values_[i]);
  return map;
}

Json DbRow::to_json_object() const {
  Json object = Json::object();
  const auto& names = *columns_;
  for (std::size_t i = 0; i < names.size() && i < values_.size(); ++i)
    object[names[i]] = values_[i] ? *values_[i] : Json(nullptr);
  return object;
}

DbResult DbResult::from_rows(std::vector<DbRow> rows) {
  // Taken before the move below, which leaves rows with no dependable size; three rows give 3 for
  // both counts.
  const std::uint64_t n = rows.size();
  // Built whole: a default DbResult would first make an empty row list.
  return DbResult{std::make_shared<const std::vector<DbRow>>(std::move(rows)), n, n, std::nullopt};
}

}  // namespace zorv::database
