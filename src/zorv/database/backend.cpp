#include "zorv/database/backend.h"

#include "zorv/util/json.h"

namespace zorv::database {

Result<std::vector<std::uint64_t>> DatabaseBackend::batch_execute(std::string_view sql,
                                                                   const std::vector<Params>& sets) {
  std::vector<std::uint64_t> counts;
  counts.reserve(sets.size());
  for (const auto& set : sets) {
    auto n = execute_with_params(sql, set);
    if (!n) return fail(std::move(n.error()));
    counts.push_back(*n);
  }
  return counts;
}

Result<std::vector<DbResult>> DatabaseBackend::batch_query(std::string_view sql, const std::vector<Params>& sets) {
  std::vector<DbResult> results;
  results.reserve(sets.size());
  for (const auto& set : sets) {
    auto r = query_with_params(sql, set);
    if (!r) return fail(std::move(r.error()));
    results.push_back(std::move(*r));
  }
  return results;
}

std::string parameter_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return util::json_compact(value);
}

}  // namespace zorv::database
