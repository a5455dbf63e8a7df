/*
 * Turns an error kind and its field texts into a readable message or a structural debug form. Both
 * forms, the kind names and the field names come from one static table indexed by the kind, and
 * the constructor fits the fields to that table so the formatters can index them unchecked.
 * CircularDependency is the exception: its fields are a list of any length, so each formatter
 * handles it in a branch of its own.
 */
#include "zorv/base/error.h"

#include <array>

#include "zorv/base/debug_text.h"

namespace zorv {
namespace {

// One row of the table. A sole field named "_0" marks a kind whose debug form shows the value
// without a field name.
struct KindInfo {
  std::string_view name;
  std::string_view prefix;  // template text before the first placeholder
  std::string_view middle;  // between the two placeholders of two-field kinds
  std::vector<std::string_view> fields;
};

// Rows are found by position, so their order must match the numeric values of ErrorKind; a row out
// of place gives a kind another's name and text.
const std::array<KindInfo, kErrorKindCount>& kinds() {
  static const std::array<KindInfo, kErrorKindCount> table = {{
      {"Io", "IO error: ", "", {"_0"}},
      {"Serde", "Serialization error: ", "", {"_0"}},
      {"Config", "Configuration error: ", "", {"_0"}},
      {"Hook", "Hook error: ", "", {"_0"}},
      {"Prometheus", "Prometheus error: ", "", {"_0"}},
      {"ServiceMesh", "Service mesh error: ", "", {"_0"}},
      {"InvalidState", "Invalid state: ", "", {"_0"}},
      {"InvalidInput", "Invalid input: ", "", {"_0"}},
      {"SecurityViolation", "Security violation: ", "", {"_0"}},
      {"DeviceNotFound", "Device not found: ", "", {"device_id"}},
      {"DeviceAllocationFailed", "Device allocation failed for ", ": ", {"device_id", "reason"}},
      {"AllocationNotFound", "Allocation not found: ", "", {"allocation_id"}},
      {"ModuleNotFound", "Module not found: ", "", {"module_name"}},
      {"ModuleInitFailed", "Module initialization failed for ", ": ", {"module_name", "reason"}},
      {"ModuleStartFailed", "Module start failed for ", ": ", {"module_name", "reason"}},
      {"ModuleShutdownFailed", "Module shutdown failed for ", ": ", {"module_name", "reason"}},
      {"CircularDependency", "Circular dependency detected: ", "", {"modules"}},
      {"MissingDependency", "Module ", " depends on missing module: ", {"module_name", "dependency"}},
      {"Other", "", "", {"_0"}},
      {"ExternalError", "External error: ", "", {"_0"}},
      {"PoolError", "Pool error: ", "", {"_0"}},
      {"DeviceError", "Device error: ", "", {"_0"}},
      {"RedisError", "Redis error: ", "", {"_0"}},
      {"HttpClientError", "HTTP client error: ", "", {"_0"}},
      {"TomlError", "TOML error: ", "", {"_0"}},
      {"YamlError", "YAML error: ", "", {"_0"}},
      {"Queue", "Queue error: ", "", {"_0"}},
      {"FrameError", "Frame error: ", "", {"_0"}},
      {"Database", "Database error: ", "", {"_0"}},
  }};
  return table;
}

const KindInfo& info(ErrorKind k) { return kinds()[static_cast<std::size_t>(k)]; }

}  // namespace

// Missing fields become empty strings and surplus ones are dropped: DeviceAllocationFailed given
// only "d1" reads "Device allocation failed for d1: ".
Error::Error(ErrorKind kind, std::vector<std::string> fields) : kind_(kind), fields_(std::move(fields)) {
  // Keep every non-list kind at its field count so accessors never go out of range.
  if (kind_ != ErrorKind::CircularDependency) fields_.resize(info(kind_).fields.size());
}

Error Error::from_json_error(std::string_view description, std::size_t line, std::size_t column) {
  std::string text(description);
  if (line != 0) {
    text += " at line ";
    text += std::to_string(line);
    text += " column ";
    text += std::to_string(column);
  }
  return serde(std::move(text));
}

// Only a CircularDependency with no modules has no first field; the static string gives that case
// something lasting to refer to.
const std::string& Error::text() const noexcept {
  static const std::string empty;
  return fields_.empty() ? empty : fields_.front();
}

std::string Error::message() const {
  const KindInfo& k = info(kind_);
  std::string out(k.prefix);
  // Modules a, b, a read "Circular dependency detected: a -> b -> a"; an empty list leaves just
  // the prefix.
  if (kind_ == ErrorKind::CircularDependency) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i) out += " -> ";
      out += fields_[i];
    }
    return out;
  }
  out += fields_[0];
  // The second field follows the middle text, as in "Module a depends on missing module: b".
  if (fields_.size() == 2) {
    out += k.middle;
    out += fields_[1];
  }
  return out;
}

std::string Error::debug() const {
  const KindInfo& k = info(kind_);
  std::string out(k.name);
  if (kind_ == ErrorKind::CircularDependency) {
    out += " { modules: [";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (i) out += ", ";
      append_debug_quote(out, fields_[i]);
    }
    out += "] }";
    return out;
  }
  // Gives Io("x"), while a named single field falls through to DeviceNotFound { device_id: "x" }.
  if (k.fields.size() == 1 && k.fields[0] == "_0") {
    out += '(';
    append_debug_quote(out, fields_[0]);
    out += ')';
    return out;
  }
  out += " { ";
  for (std::size_t i = 0; i < k.fields.size(); ++i) {
    if (i) out += ", ";
    out += k.fields[i];
    out += ": ";
    append_debug_quote(out, fields_[i]);
  }
  out += " }";
  return out;
}

std::string_view Error::kind_name(ErrorKind kind) noexcept { return info(kind).name; }

// The reference points into the static table, so it outlives any Error.
const std::vector<std::string_view>& Error::field_names(ErrorKind kind) { return info(kind).fields; }

}  // namespace zorv
