// Python classes ZORVDBRow and ZORVDBResult: read-only views of rows and results.
#include "zorv/database/row.h"
#include "zorv/python/binding.h"
#include "zorv/util/json.h"

namespace zorv::py {

template <>
ClassCell& class_cell<database::DbRow>();
template <>
ClassCell& class_cell<database::DbResult>();

namespace {

using database::DbResult;
using database::DbRow;

DbRow make_row() { return DbRow(); }
std::vector<std::string> column_names(const DbRow& r) { return r.columns(); }
// Counts values, while is_empty_row looks at the names; the two agree because a row is built with
// one value per column.
std::size_t row_length(const DbRow& r) { return r.size(); }
// Values come out as JSON text, not as Python numbers or lists, so a JSON string keeps its quotes
// here but not in get_string_value. Only an absent value gives nullopt; JSON null is still
// serialized.
std::unordered_map<std::string, std::optional<std::string>> to_dict(const DbRow& r) {
  std::unordered_map<std::string, std::optional<std::string>> out;
  const auto& names = r.columns();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& v = r.values()[i];
    // For columns id, name, id holding 1, x, 2 the entry for id ends as 2, whereas find("id")
    // stops at the first column and yields 1.
    out.insert_or_assign(names[i], v ? std::optional<std::string>(util::json_compact(*v)) : std::nullopt);
  }
  return out;
}
bool is_empty_row(const DbRow& r) { return r.columns().empty(); }
// Tests the pointer, not the value behind it, so a column holding SQL NULL still counts as
// present.
bool check_has_column(const DbRow& r, std::string_view name) { return r.find(name) != nullptr; }
std::optional<std::string> get_string_value(const DbRow& r, std::string_view name) {
  const auto* v = r.find(name);
  // The order matters: column found, then value present, then its type, each test making the next
  // dereference valid. A number is not converted, so 5 gives nullopt.
  if (!v || !*v || !(*v)->is_string()) return std::nullopt;
  return (*v)->get<std::string>();
}

ClassSpec build_row() {
  return ClassBuilder<DbRow>("ZORVDBRow", "ZORVDBRow()\n--\n\n")
      .constructor<&make_row>()
      .method<&column_names>("get_column_names($self)\n--\n\n")
      .method<&row_length>("get_length($self)\n--\n\n")
      .method<&to_dict>("to_dict($self)\n--\n\n")
      .method<&is_empty_row>("is_empty_row($self)\n--\n\n")
      .method<&check_has_column>("check_has_column($self, name)\n--\n\n")
      .method<&get_string_value>("get_string_value($self, name)\n--\n\n")
      .build();
}

DbResult make_result() { return DbResult(); }
// Copies the row list on each call: the rows share their column names, but their values are
// duplicated.
std::vector<DbRow> to_rows(const DbResult& r) { return *r.rows; }
std::uint64_t result_length(const DbResult& r) { return r.row_count; }
std::uint64_t affected_rows(const DbResult& r) { return r.affected_rows; }
std::optional<std::int64_t> last_insert_id(const DbResult& r) { return r.last_insert_id; }
// Goes by returned rows alone: row_count 0 with affected_rows 3 is still empty.
bool is_empty_result(const DbResult& r) { return r.row_count == 0; }

// result_length is bound twice, so get_length and get_row_count always agree.
ClassSpec build_result() {
  return ClassBuilder<DbResult>("ZORVDBResult", "ZORVDBResult()\n--\n\n")
      .constructor<&make_result>()
      .method<&to_rows>("to_rows($self)\n--\n\n")
      .method<&result_length>("get_length($self)\n--\n\n")
      .method<&result_length>("get_row_count($self)\n--\n\n")
      .method<&affected_rows>("get_affected_rows($self)\n--\n\n")
      .method<&last_insert_id>("get_last_insert_id($self)\n--\n\n")
      .method<&is_empty_result>("is_empty_result($self)\n--\n\n")
      .build();
}

}  // namespace
}  // namespace zorv::py

ZORV_PY_CLASS(zorv::database::DbRow, "ZORVDBRow", zorv::py::build_row)
ZORV_PY_CLASS(zorv::database::DbResult, "ZORVDBResult", zorv::py::build_result)
