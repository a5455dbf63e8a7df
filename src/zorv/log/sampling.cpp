#include "zorv/log/sampling.h"

#include "zorv/util/random.h"

namespace zorv {
namespace {

// The fixed rate of a well-known target, or a negative value for "use the
// default"; 2.0 means "always, without a draw".
float table_rate(std::string_view target) noexcept {
  switch (target.size()) {
    case 5:
      if (target == "error") return 2.0f;
      break;
    case 7:
      if (target == "warning") return 0.8f;
      break;
    case 9:
      if (target == "cache_hit") return 0.05f;
      break;
    case 10:
      if (target == "cache_miss") return 2.0f;
      break;
    case 11:
      if (target == "api_request") return 0.5f;
      break;
    case 14:
      if (target == "database_query") return 0.1f;
      break;
  }
  return -1.0f;
}

std::uint32_t draw24() noexcept { return static_cast<std::uint32_t>(util::random_u64()) >> 8; }

}  // namespace

bool should_sample(float rate, std::string_view target) noexcept {
  float fixed = table_rate(target);
  if (fixed > 1.5f) return true;
  if (fixed >= 0.0f) return rate_passes(fixed, draw24());
  if (rate != rate) return false;  // NaN
  if (rate >= 1.0f) return true;
  if (rate <= 0.0f) return false;
  return rate_passes(rate, draw24());
}

}  // namespace zorv
