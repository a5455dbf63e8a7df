/*
 * Renders a lock failure as a readable sentence and as a structural form; the poisoned flag picks
 * the wording in both.
 */
#include "zorv/base/lock.h"

#include "zorv/base/debug_text.h"

namespace zorv {

std::string LockError::text() const {
  return (poisoned_ ? "Lock poisoned during acquisition: " : "Lock acquisition failed: ") + context_;
}

std::string LockError::debug() const {
  std::string out = "ZORVLockError { context: ";
  append_debug_quote(out, context_);
  out += poisoned_ ? ", is_poisoned: true }" : ", is_poisoned: false }";
  return out;
}

}  // namespace zorv
