// The query-description vocabulary: names Python can see but not use. No
// operation creates, accepts or returns these; the repository builds its SQL
// without them.
#pragma once

#include <cstdint>

namespace zorv::database::orm {

enum class LogicalOperator : std::uint8_t { And, Or, Not };
enum class ComparisonOperator : std::uint8_t {
  Equal,
  NotEqual,
  GreaterThan,
  GreaterThanOrEqual,
  LessThan,
  LessThanOrEqual,
  Like,
  ILike,
  In,
  NotIn,
  IsNull,
  IsNotNull,
  Between,
};
enum class JoinType : std::uint8_t { Inner, Left, Right, Full };

struct QueryBuilder {};
struct Criteria {};
struct Pagination {};
struct SortOrder {};
struct JoinClause {};
struct TableDefinition {};
struct ColumnDefinition {};
struct IndexDefinition {};
struct ForeignKeyDefinition {};
struct DatabaseMigration {};

}  // namespace zorv::database::orm
