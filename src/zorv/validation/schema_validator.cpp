#include "zorv/validation/schema_validator.h"

#include <re2/re2.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "zorv/util/json.h"
#include "zorv/validation/impl/unicode_pattern.h"
#include "zorv/validation/rules.h"

namespace zorv::validation {

using nlohmann::json;

struct SchemaValidator::Schema {
  json value;                            // null when the text was refused
  std::optional<std::string> error;      // the reader's reason for refusing it
  std::unique_ptr<const RE2> pattern;    // "pattern" when it is a string that compiles
};

namespace {

ValidationError root_error(std::string message, const char* code) {
  return ValidationError::make("root", std::move(message), code);
}

// Equal kind and equal content: numbers only within one kind (1 and 1.0
// differ), objects by equal key sets with equal values.
bool json_equal(const json& a, const json& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case json::value_t::null:
      return true;
    case json::value_t::boolean:
      return a.get<bool>() == b.get<bool>();
    case json::value_t::number_integer:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case json::value_t::number_unsigned:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case json::value_t::number_float:
      return a.get<double>() == b.get<double>();
    case json::value_t::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_equal(a[i], b[i])) return false;
      return true;
    }
    case json::value_t::object: {
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_equal(*it, *other)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

bool is_integer(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return true;
  return v.is_number_unsigned() &&
         v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// A "type" name and whether the document is of that type; nullopt for a name
// outside the six.
std::optional<bool> type_matches(std::string_view name, const json& doc) {
  if (name == "string") return doc.is_string();
  if (name == "number") return doc.is_number();
  if (name == "integer") return is_integer(doc);
  if (name == "boolean") return doc.is_boolean();
  if (name == "array") return doc.is_array();
  if (name == "object") return doc.is_object();
  return std::nullopt;
}

const json* keyword(const json& schema, const char* name) {
  auto it = schema.find(name);
  return it == schema.end() ? nullptr : &*it;
}

void check_type(const json& schema, const json& doc, ValidationResult& result) {
  const json* type = keyword(schema, "type");
  if (!type || !type->is_string()) return;
  const auto& name = type->get_ref<const std::string&>();
  auto matches = type_matches(name, doc);
  if (!matches || *matches) return;
  result.add_error(root_error("Expected " + name + ", got " + util::json_compact(doc), "TYPE_MISMATCH"));
}

void check_required(const json& schema, const json& doc, ValidationResult& result) {
  const json* required = keyword(schema, "required");
  if (!required || !required->is_array() || !doc.is_object()) return;
  for (const auto& entry : *required) {
    if (!entry.is_string()) continue;
    const auto& key = entry.get_ref<const std::string&>();
    if (!doc.contains(key)) result.add_error(ValidationError::make(key, "Field is required", "REQUIRED"));
  }
}

void check_lengths(const json& schema, const json& doc, ValidationResult& result) {
  if (!doc.is_string()) return;
  std::uint64_t length = code_point_length(doc.get_ref<const std::string&>());
  // Only non-negative integer literals count; 3.0 and -1 are ignored.
  const json* min = keyword(schema, "minLength");
  if (min && min->is_number_unsigned() && length < min->get<std::uint64_t>())
    result.add_error(root_error("String must be at least " + std::to_string(min->get<std::uint64_t>()) +
                                    " characters",
                                "MIN_LENGTH"));
  const json* max = keyword(schema, "maxLength");
  if (max && max->is_number_unsigned() && length > max->get<std::uint64_t>())
    result.add_error(root_error("String must be at most " + std::to_string(max->get<std::uint64_t>()) +
                                    " characters",
                                "MAX_LENGTH"));
}

void check_pattern(const RE2* pattern, const json& doc, ValidationResult& result) {
  if (!pattern || !doc.is_string()) return;
  if (!RE2::PartialMatch(doc.get_ref<const std::string&>(), *pattern))
    result.add_error(root_error("String does not match required pattern", "PATTERN"));
}

void check_enum(const json& schema, const json& doc, ValidationResult& result) {
  const json* allowed = keyword(schema, "enum");
  if (!allowed || !allowed->is_array()) return;
  for (const auto& v : *allowed)
    if (json_equal(v, doc)) return;
  result.add_error(root_error("Value must be one of the allowed values", "ENUM"));
}

}  // namespace

SchemaValidator::SchemaValidator(std::string_view schema_json) {
  auto schema = std::make_shared<Schema>();
  auto parsed = util::json_parse(schema_json);
  if (!parsed) {
    schema->error = parsed.error().text();
  } else {
    schema->value = std::move(*parsed);
    // The pattern is fixed with the schema, so it is compiled once here; one
    // that does not compile (or exceeds RE2's memory budget) is ignored.
    const json* pattern = schema->value.is_object() ? keyword(schema->value, "pattern") : nullptr;
    if (pattern && pattern->is_string()) {
      RE2::Options options;
      options.set_log_errors(false);
      auto re = std::make_unique<RE2>(unicode_pattern(pattern->get_ref<const std::string&>()), options);
      if (re->ok()) schema->pattern = std::move(re);
    }
  }
  schema_ = std::move(schema);
}

ValidationResult SchemaValidator::validate_json(std::string_view document_json) const {
  ValidationResult result = ValidationResult::success();
  if (schema_->error) {
    result.add_error(root_error("Invalid JSON schema: " + *schema_->error, "INVALID_SCHEMA"));
    return result;
  }
  auto doc = util::json_parse(document_json);
  if (!doc) {
    result.add_error(root_error("Invalid JSON document: " + doc.error().text(), "INVALID_JSON"));
    return result;
  }
  const json& schema = schema_->value;
  if (!schema.is_object()) return result;
  check_type(schema, *doc, result);
  check_required(schema, *doc, result);
  check_lengths(schema, *doc, result);
  check_pattern(schema_->pattern.get(), *doc, result);
  check_enum(schema, *doc, result);
  return result;
}

}  // namespace zorv::validation
