// database/orm/ — the query records and the table repository's statements.
// Start reading at repository.h.
//
// The table repository's statements: five fixed statements over one table,
// built from a checked table name quoted for its engine. Stateless.
#pragma once

#include <string>
#include <string_view>

#include "zorv/base/error.h"
#include "zorv/database/config.h"

namespace zorv::database::orm {

struct RepositoryStatements {
  std::string find_all;    // every column of every row
  std::string find_by_id;  // rows whose id equals parameter 1
  std::string count;       // one column `total`
  std::string exists;      // 1 for the first row whose id equals parameter 1
  std::string remove;      // deletes the rows whose id equals parameter 1
};

// True for one identifier, or several joined by single dots, each an ASCII
// letter or '_' followed by ASCII letters, digits and '_'.
bool is_table_name(std::string_view name) noexcept;

// InvalidInput "invalid table name \"a b\"" unless is_table_name(name).
Status check_table_name(std::string_view name);

// The statements for `type`; REQUIRES is_table_name(name). Identifiers are
// quoted in a form the engine never reads as a text literal ("..." on
// PostgreSQL, `...` on MySQL and SQLite). On PostgreSQL the id parameter
// (jsonb) is converted to the id column's own type, so the comparison works
// for text, integer and uuid keys alike and can use an index.
RepositoryStatements repository_statements(DatabaseType type, std::string_view name);

}  // namespace zorv::database::orm
