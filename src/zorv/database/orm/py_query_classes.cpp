// The query-description classes: three enumerations and ten classes that
// Python can name but neither create nor subclass.
#include "zorv/database/orm/query_classes.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

using namespace database::orm;

// Each pair ties the member name that Python sees to a C++ value. Changing a string changes the
// Python interface, and the C++ code still compiles.
ClassSpec build_logical() {
  return ClassBuilder<LogicalOperator>("LogicalOperator", "")
      .enumeration({{"And", LogicalOperator::And}, {"Or", LogicalOperator::Or}, {"Not", LogicalOperator::Not}})
      .build();
}

ClassSpec build_comparison() {
  using C = ComparisonOperator;
  // The list is kept by hand: a comparison added to the C++ enumeration has no Python name until
  // it gets a line here, and nothing in this function makes the compiler point out the gap.
  return ClassBuilder<C>("ComparisonOperator", "")
      .enumeration({{"Equal", C::Equal},
                    {"NotEqual", C::NotEqual},
                    {"GreaterThan", C::GreaterThan},
                    {"GreaterThanOrEqual", C::GreaterThanOrEqual},
                    {"LessThan", C::LessThan},
                    {"LessThanOrEqual", C::LessThanOrEqual},
                    {"Like", C::Like},
                    {"ILike", C::ILike},
                    {"In", C::In},
                    {"NotIn", C::NotIn},
                    {"IsNull", C::IsNull},
                    {"IsNotNull", C::IsNotNull},
                    {"Between", C::Between}})
      .build();
}

ClassSpec build_join_type() {
  return ClassBuilder<JoinType>("JoinType", "")
      .enumeration({{"Inner", JoinType::Inner},
                    {"Left", JoinType::Left},
                    {"Right", JoinType::Right},
                    {"Full", JoinType::Full}})
      .build();
}

// Declared without a general body, so a type that is missing from the list below breaks the build
// instead of being registered with some default.
template <class T>
ClassSpec build_opaque();

// The type's name is also turned into the Python name, so this suits classes whose two names
// agree. The migration class differs and has its own builder. The spec is built from the name
// alone, with no constructor or methods added.
#define ZORV_OPAQUE_CLASS(Type)                      \
  template <>                                        \
  ClassSpec build_opaque<Type>() {                   \
    return ClassBuilder<Type>(#Type, "").build();    \
  }
// These specialisations have to come before the registrations that use them, since a template may
// not be specialised after its first use.
ZORV_OPAQUE_CLASS(QueryBuilder)
ZORV_OPAQUE_CLASS(Criteria)
ZORV_OPAQUE_CLASS(Pagination)
ZORV_OPAQUE_CLASS(SortOrder)
ZORV_OPAQUE_CLASS(JoinClause)
ZORV_OPAQUE_CLASS(TableDefinition)
ZORV_OPAQUE_CLASS(ColumnDefinition)
ZORV_OPAQUE_CLASS(IndexDefinition)
ZORV_OPAQUE_CLASS(ForeignKeyDefinition)
#undef ZORV_OPAQUE_CLASS

ClassSpec build_migration() { return ClassBuilder<DatabaseMigration>("ZORVDatabaseMigration", "").build(); }

}  // namespace
}  // namespace zorv::py

using namespace zorv::database::orm;
// The registrations stand at global scope, where the using directive above lets the types be named
// without a prefix. The string repeats the name given to the builder, so change the two together.
// A new class needs both a builder and a line here.
ZORV_PY_CLASS(LogicalOperator, "LogicalOperator", zorv::py::build_logical)
ZORV_PY_CLASS(ComparisonOperator, "ComparisonOperator", zorv::py::build_comparison)
ZORV_PY_CLASS(JoinType, "JoinType", zorv::py::build_join_type)
ZORV_PY_CLASS(QueryBuilder, "QueryBuilder", zorv::py::build_opaque<QueryBuilder>)
ZORV_PY_CLASS(Criteria, "Criteria", zorv::py::build_opaque<Criteria>)
ZORV_PY_CLASS(Pagination, "Pagination", zorv::py::build_opaque<Pagination>)
ZORV_PY_CLASS(SortOrder, "SortOrder", zorv::py::build_opaque<SortOrder>)
ZORV_PY_CLASS(JoinClause, "JoinClause", zorv::py::build_opaque<JoinClause>)
ZORV_PY_CLASS(TableDefinition, "TableDefinition", zorv::py::build_opaque<TableDefinition>)
ZORV_PY_CLASS(ColumnDefinition, "ColumnDefinition", zorv::py::build_opaque<ColumnDefinition>)
ZORV_PY_CLASS(IndexDefinition, "IndexDefinition", zorv::py::build_opaque<IndexDefinition>)
ZORV_PY_CLASS(ForeignKeyDefinition, "ForeignKeyDefinition", zorv::py::build_opaque<ForeignKeyDefinition>)
ZORV_PY_CLASS(DatabaseMigration, "ZORVDatabaseMigration", zorv::py::build_migration)
