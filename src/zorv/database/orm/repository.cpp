#include "zorv/database/orm/repository.h"

#include "zorv/base/debug_text.h"

namespace zorv::database::orm {
namespace {

bool ident_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// SQLite reads a double-quoted name that matches no column as a text literal
// ("id" = ? would compare the constant 'id'), so SQLite gets the backtick
// form, which is always an identifier; PostgreSQL's "..." always is one.
char quote_of(DatabaseType type) { return type == DatabaseType::Postgres ? '"' : '`'; }

std::string quoted(DatabaseType type, std::string_view name) {
  const char q = quote_of(type);
  std::string out;
  out += q;
  for (char c : name) {
    if (c == '.') {
      out += q;
      out += '.';
      out += q;
    } else {
      out += c;
    }
  }
  out += q;
  return out;
}

}  // namespace

bool is_table_name(std::string_view name) noexcept {
  bool at_start = true;
  for (char c : name) {
    if (at_start) {
      if (!ident_start(c)) return false;
      at_start = false;
    } else if (c == '.') {
      at_start = true;
    } else if (!ident_char(c)) {
      return false;
    }
  }
  return !at_start;
}

Status check_table_name(std::string_view name) {
  if (!is_table_name(name)) return fail(Error::invalid_input("invalid table name " + debug_quote(name)));
  return {};
}

RepositoryStatements repository_statements(DatabaseType type, std::string_view name) {
  const std::string table = quoted(type, name);
  const std::string id = quoted(type, "id");
  std::string param = "?";
  if (type == DatabaseType::Postgres)
    param = "(jsonb_populate_record(NULL::" + table + ", jsonb_build_object('id', $1::jsonb)))." + id;
  const std::string where = " WHERE " + id + " = " + param;
  return RepositoryStatements{
      "SELECT * FROM " + table,
      "SELECT * FROM " + table + where,
      "SELECT COUNT(*) AS total FROM " + table,
      "SELECT 1 FROM " + table + where + " LIMIT 1",
      "DELETE FROM " + table + where,
  };
}

}  // namespace zorv::database::orm
