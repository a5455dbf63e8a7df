/*
 * Checks a JSON document against a schema by two routes that must agree. The constructor parses
 * the schema once, compiles its pattern and has plan() store the limits, keys, enum entries and
 * ready-made errors in a shared Schema. validate_json first tries validate_scanned, which works
 * from the document's top level; where that gives no answer, validate_json_tree parses the whole
 * document and runs the check functions on the tree. Both add errors in the order type, required,
 * lengths, pattern, enum, so a change to a check or its wording has to be made on both routes.
 */
#include "zorv/validation/schema_validator.h"

#include <re2/re2.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "zorv/util/float_text.h"
#include "zorv/util/json.h"
#include "zorv/validation/impl/top_level_scan.h"
#include "zorv/validation/impl/unicode_pattern.h"
#include "zorv/validation/rules.h"

namespace zorv::validation {

using nlohmann::json;

// A schema may name some other type, "null" for instance; that gives no TypeName and switches the
// type check off instead of failing the document.
enum class TypeName : std::uint8_t { string, number, integer, boolean, array, object };

// Filled completely before the constructor stores it, and read without change by the validation
// calls.
struct SchemaValidator::Schema {
  json value;                            // null when the text was refused
  std::optional<std::string> error;      // the reader's reason for refusing it
  std::unique_ptr<const RE2> pattern;    // "pattern" when it is a string that compiles

  // What the checks read of an object schema, found once for the scan.
  bool is_object = false;
  std::optional<TypeName> type;          // "type" naming one of the six
  // The name as the schema spells it, for the message of a type error; it is set even when `type`
  // stays empty.
  std::string type_text;
  bool has_required = false;             // "required" is an array
  // Position i here, required_errors[i] and bit i of a scan's found_keys must all mean the same
  // key.
  WatchedKeys required;                  // its string entries, in order
  std::vector<ValidationError> required_errors;  // the same, as the errors results copy
  // Empty when the keyword is missing or is not a non-negative integer literal; the matching
  // failure below is filled in only alongside its limit.
  std::optional<std::uint64_t> min_length, max_length;
  // The other errors the scan adds, made once: a result gets a copy.
  ValidationError min_length_failure, max_length_failure, pattern_failure, enum_failure;
  // Kept apart from enum_entries being empty: an empty "enum" array still counts as a check, and
  // no document passes it.
  bool has_enum = false;                 // "enum" is an array
  std::vector<TopLevel> enum_entries;    // its scalars as the scan reads them
  // Tell validate_scanned whether a container document could equal an entry at all, and so whether
  // the tree is needed.
  bool enum_has_array = false, enum_has_object = false;
};

namespace {

// Errors about the document as a whole carry the field "root"; those for a missing key carry the
// key instead.
ValidationError root_error(ErrorText message, const char* code) {
  return ValidationError::make(ErrorText::fixed("root"), std::move(message), ErrorText::fixed(code));
}

// Equal kind and equal content: numbers only within one kind (1 and 1.0
// differ), objects by equal key sets with equal values.
bool json_equal(const json& a, const json& b) {
  // The library's own == treats 1 and 1.0 as equal, so the kinds are compared before the contents.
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
      // Position counts: [1,2] and [2,1] differ.
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!json_equal(a[i], b[i])) return false;
      return true;
    }
    case json::value_t::object: {
      // Keys within an object are unique, so with equal sizes, finding each key of `a` in `b`
      // proves the key sets equal without a second pass.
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
  // is_number_integer() is true for unsigned numbers too, hence the second test. An unsigned
  // number must also fit a signed 64-bit integer: 9223372036854775807 is an integer,
  // 9223372036854775808 is merely a number. A float such as 1.0 is not an integer either.
  if (v.is_number_integer() && !v.is_number_unsigned()) return true;
  return v.is_number_unsigned() &&
         v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::optional<TypeName> type_name(std::string_view name) {
  if (name == "string") return TypeName::string;
  if (name == "number") return TypeName::number;
  if (name == "integer") return TypeName::integer;
  if (name == "boolean") return TypeName::boolean;
  if (name == "array") return TypeName::array;
  if (name == "object") return TypeName::object;
  return std::nullopt;
}

// A "type" name and whether the document is of that type; nullopt for a name
// outside the six.
std::optional<bool> type_matches(std::string_view name, const json& doc) {
  auto type = type_name(name);
  // Empty differs from false: it tells check_type that there is nothing to check.
  if (!type) return std::nullopt;
  switch (*type) {
    case TypeName::string: return doc.is_string();
    case TypeName::number: return doc.is_number();
    case TypeName::integer: return is_integer(doc);
    case TypeName::boolean: return doc.is_boolean();
    case TypeName::array: return doc.is_array();
    case TypeName::object: return doc.is_object();
  }
  return std::nullopt;
}

// `got` is the document's compact JSON, so the number 42 against "string" reads "Expected string,
// got 42".
ValidationError type_error(std::string_view name, std::string_view got) {
  return root_error(ErrorText::joined({"Expected ", name, ", got ", got}), "TYPE_MISMATCH");
}
ValidationError required_error(ErrorText key) {
  return ValidationError::make(std::move(key), ErrorText::fixed("Field is required"), ErrorText::fixed("REQUIRED"));
}
std::string min_length_message(std::uint64_t min) {
  return "String must be at least " + std::to_string(min) + " characters";
}
std::string max_length_message(std::uint64_t max) {
  return "String must be at most " + std::to_string(max) + " characters";
}
ValidationError min_length_error(ErrorText message) { return root_error(std::move(message), "MIN_LENGTH"); }
ValidationError max_length_error(ErrorText message) { return root_error(std::move(message), "MAX_LENGTH"); }
ValidationError pattern_error() {
  return root_error(ErrorText::fixed("String does not match required pattern"), "PATTERN");
}
ValidationError enum_error() {
  return root_error(ErrorText::fixed("Value must be one of the allowed values"), "ENUM");
}

// Null means the keyword is absent. One that is present with the JSON value null still gives a
// pointer, so callers test the kind before reading. The pointer refers into `schema` and lasts no
// longer than it does.
const json* keyword(const json& schema, const char* name) {
  auto it = schema.find(name);
  return it == schema.end() ? nullptr : &*it;
}

void check_type(const json& schema, const json& doc, ValidationResult& result) {
  const json* type = keyword(schema, "type");
  // A "type" that is not a string, such as an array of names, is ignored.
  if (!type || !type->is_string()) return;
  const auto& name = type->get_ref<const std::string&>();
  auto matches = type_matches(name, doc);
  if (!matches || *matches) return;
  result.add_error(type_error(name, util::json_compact(doc)));
}

void check_required(const json& schema, const json& doc, ValidationResult& result) {
  const json* required = keyword(schema, "required");
  // A document that is not an object passes this check; rejecting it is left to "type".
  if (!required || !required->is_array() || !doc.is_object()) return;
  for (const auto& entry : *required) {
    // Entries that are not strings are skipped; plan() must skip the same ones.
    if (!entry.is_string()) continue;
    const auto& key = entry.get_ref<const std::string&>();
    // Presence is enough: a key whose value is null counts as there.
    if (!doc.contains(key)) result.add_error(required_error(key));
  }
}

void check_lengths(const json& schema, const json& doc, ValidationResult& result) {
  if (!doc.is_string()) return;
  std::uint64_t length = code_point_length(doc.get_ref<const std::string&>());
  // Only non-negative integer literals count; 3.0 and -1 are ignored.
  const json* min = keyword(schema, "minLength");
  if (min && min->is_number_unsigned() && length < min->get<std::uint64_t>())
    result.add_error(min_length_error(min_length_message(min->get<std::uint64_t>())));
  // Tested independently of the minimum: with minLength 5 and maxLength 3, a text of 4 characters
  // gets both errors.
  const json* max = keyword(schema, "maxLength");
  if (max && max->is_number_unsigned() && length > max->get<std::uint64_t>())
    result.add_error(max_length_error(max_length_message(max->get<std::uint64_t>())));
}

// A search anywhere in the text, without PartialMatch's argument plumbing.
bool pattern_found(const RE2& pattern, std::string_view text) {
  return pattern.Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

void check_pattern(const RE2* pattern, const json& doc, ValidationResult& result) {
  // The pattern is null when the schema has none, when it is not a string or when it did not
  // compile; in each case the document passes.
  if (!pattern || !doc.is_string()) return;
  if (!pattern_found(*pattern, doc.get_ref<const std::string&>())) result.add_error(pattern_error());
}

void check_enum(const json& schema, const json& doc, ValidationResult& result) {
  const json* allowed = keyword(schema, "enum");
  if (!allowed || !allowed->is_array()) return;
  for (const auto& v : *allowed)
    if (json_equal(v, doc)) return;
  result.add_error(enum_error());
}

// ---- the scan: the same checks on what TopLevel keeps ------------------------

using Kind = TopLevel::Kind;

// The scan's counterpart of type_matches and is_integer, with the same upper limit for unsigned
// numbers.
bool scanned_type_matches(TypeName type, const TopLevel& doc) {
  switch (type) {
    case TypeName::string: return doc.kind == Kind::string;
    case TypeName::number:
      return doc.kind == Kind::signed_integer || doc.kind == Kind::unsigned_integer || doc.kind == Kind::floating;
    case TypeName::integer:
      return doc.kind == Kind::signed_integer ||
             (doc.kind == Kind::unsigned_integer &&
              doc.unsigned_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    case TypeName::boolean: return doc.kind == Kind::boolean;
    case TypeName::array: return doc.kind == Kind::array;
    case TypeName::object: return doc.kind == Kind::object;
  }
  return false;
}

// The writer's compact text of a scalar; nullopt for arrays and objects.
std::optional<std::string> scanned_compact(const TopLevel& doc) {
  // The text ends up in the type error, so it has to equal what util::json_compact writes for the
  // same value on the tree route.
  switch (doc.kind) {
    case Kind::null: return std::string("null");
    case Kind::boolean: return std::string(doc.boolean ? "true" : "false");
    case Kind::signed_integer: return std::to_string(doc.signed_value);
    case Kind::unsigned_integer: return std::to_string(doc.unsigned_value);
    case Kind::floating: return util::float_text_json(doc.float_value);  // finite: the scan refuses the rest
    case Kind::string: {
      std::string out;
      util::append_json_string(out, doc.text);
      return out;
    }
    case Kind::array:
    case Kind::object: break;
  }
  return std::nullopt;  // the caller writes these from the text
}

// json_equal of a scalar document and one scalar enum entry.
bool scanned_equal(const TopLevel& entry, const TopLevel& doc) {
  // Keeps 1 and 1.0 apart, as json_equal does.
  if (entry.kind != doc.kind) return false;
  switch (doc.kind) {
    case Kind::null: return true;
    case Kind::boolean: return entry.boolean == doc.boolean;
    case Kind::signed_integer: return entry.signed_value == doc.signed_value;
    case Kind::unsigned_integer: return entry.unsigned_value == doc.unsigned_value;
    case Kind::floating: return entry.float_value == doc.float_value;
    // The two sides keep their text in different members: enum_entry fills `decoded`, while the
    // document is read through `text`.
    case Kind::string: return same_text(entry.decoded, doc.text);
    // Containers of the same kind do not get this far, because validate_scanned hands them to the
    // tree first.
    case Kind::array:
    case Kind::object: break;
  }
  return false;
}

// An enum entry in the scan's terms; containers only by kind (the tree
// compares them).
TopLevel enum_entry(const json& v) {
  // Sets the kind and the one value member that goes with it, the members scanned_equal reads.
  TopLevel e;
  switch (v.type()) {
    case json::value_t::boolean: e.kind = Kind::boolean; e.boolean = v.get<bool>(); break;
    case json::value_t::number_integer: e.kind = Kind::signed_integer; e.signed_value = v.get<std::int64_t>(); break;
    case json::value_t::number_unsigned:
      e.kind = Kind::unsigned_integer;
      e.unsigned_value = v.get<std::uint64_t>();
      break;
    case json::value_t::number_float: e.kind = Kind::floating; e.float_value = v.get<double>(); break;
    case json::value_t::string: e.kind = Kind::string; e.decoded = v.get_ref<const std::string&>(); break;
    case json::value_t::array: e.kind = Kind::array; break;
    case json::value_t::object: e.kind = Kind::object; break;
    default: e.kind = Kind::null; break;
  }
  return e;
}

// Fills `result` (valid and empty on entry); false where the scan cannot
// answer alone (an unreadable document, whose reason only the reader gives;
// a container compared with containers), `result` then half filled.
bool validate_scanned(const SchemaValidator::Schema& schema, std::string_view text, ValidationResult& result) {
  TopLevel doc;
  // The required keys go in with the text, so that a single pass both reads the document and notes
  // which of them occur.
  if (!scan_top_level(text, schema.required, doc)) return false;
  // A schema that is readable but not an object, such as true, accepts any readable document. The
  // scan runs first so that an unreadable one is still refused.
  if (!schema.is_object) return true;
  if (schema.type && !scanned_type_matches(*schema.type, doc)) {
    // Scalars are written from the scanned value. An array or object yields nothing here and is
    // compacted from the document's text; if that gives nothing either, the tree takes over.
    auto got = scanned_compact(doc);
    if (!got) got = compact_json(text, doc.plain);
    if (!got) return false;
    result.add_error(type_error(schema.type_text, *got));
  }
  if (schema.has_required && doc.kind == Kind::object) {
    // With required ["id","name"] and the document {"id":1}, found_keys is 1: bit 0 is set, bit 1
    // is not, so required_errors[1], the one for "name", is added.
    for (std::size_t i = 0; i < schema.required.size(); ++i)
      if (!(doc.found_keys >> i & 1)) result.add_error(schema.required_errors[i]);
  }
  if (doc.kind == Kind::string) {
    // Counting walks the whole text, so it is skipped without a limit; the 0 is then not looked
    // at.
    const std::uint64_t length =
        schema.min_length || schema.max_length ? code_point_length(doc.text) : 0;
    if (schema.min_length && length < *schema.min_length) result.add_error(schema.min_length_failure);
    if (schema.max_length && length > *schema.max_length) result.add_error(schema.max_length_failure);
    if (schema.pattern && !pattern_found(*schema.pattern, doc.text)) result.add_error(schema.pattern_failure);
  }
  if (schema.has_enum) {
    // An array can equal nothing but an array entry, and an object nothing but an object entry.
    // With no entry of its kind the answer is already known, and the loop below ends in the enum
    // failure.
    if ((doc.kind == Kind::array && schema.enum_has_array) || (doc.kind == Kind::object && schema.enum_has_object))
      return false;
    bool found = false;
    for (const auto& entry : schema.enum_entries) {
      if (scanned_equal(entry, doc)) {
        found = true;
        break;
      }
    }
    if (!found) result.add_error(schema.enum_failure);
  }
  return true;
}

// Fills in what the scan reads of an object schema.
void plan(SchemaValidator::Schema& schema) {
  const json& value = schema.value;
  // Leaves is_object false, which makes validate_scanned stop right after reading the document.
  if (!value.is_object()) return;
  schema.is_object = true;
  schema.pattern_failure = pattern_error();
  schema.enum_failure = enum_error();
  if (const json* type = keyword(value, "type"); type && type->is_string()) {
    // May stay empty for an unknown name; type_text is then set but not used.
    schema.type = type_name(type->get_ref<const std::string&>());
    schema.type_text = type->get_ref<const std::string&>();
  }
  if (const json* required = keyword(value, "required"); required && required->is_array()) {
    schema.has_required = true;
    std::vector<std::string> keys;
    for (const auto& entry : *required) {
      if (!entry.is_string()) continue;
      keys.push_back(entry.get_ref<const std::string&>());
      // Pushed together with the key to keep the positions in step. The error copies the key's
      // text, so moving `keys` away afterwards does not affect it.
      schema.required_errors.push_back(required_error(keys.back()));
    }
    schema.required = WatchedKeys(std::move(keys));
  }
  if (const json* min = keyword(value, "minLength"); min && min->is_number_unsigned()) {
    schema.min_length = min->get<std::uint64_t>();
    // The message is formatted once; results then copy the error and share its text block.
    schema.min_length_failure = min_length_error(min_length_message(*schema.min_length));
  }
  if (const json* max = keyword(value, "maxLength"); max && max->is_number_unsigned()) {
    schema.max_length = max->get<std::uint64_t>();
    schema.max_length_failure = max_length_error(max_length_message(*schema.max_length));
  }
  if (const json* allowed = keyword(value, "enum"); allowed && allowed->is_array()) {
    schema.has_enum = true;
    for (const auto& v : *allowed) {
      schema.enum_entries.push_back(enum_entry(v));
      schema.enum_has_array = schema.enum_has_array || v.is_array();
      schema.enum_has_object = schema.enum_has_object || v.is_object();
    }
  }
}

}  // namespace

// A schema that cannot be parsed is not reported here: the reason is kept in `error`, and each
// later validation returns it as an INVALID_SCHEMA error.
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
      // RE2 would otherwise write a line to its log for a pattern it cannot compile.
      options.set_log_errors(false);
      auto re = std::make_unique<RE2>(unicode_pattern(pattern->get_ref<const std::string&>()), options);
      // On failure schema->pattern stays null, which the checks take as no pattern.
      if (re->ok()) schema->pattern = std::move(re);
    }
    // Needs schema->value in place, since it reads the keywords from there.
    plan(*schema);
  }
  schema_ = std::move(schema);
}

ValidationResult SchemaValidator::validate_json(std::string_view document_json) const {
  // One result, returned in place: the scan's answer or, where it has none,
  // the tree's.
  ValidationResult result = ValidationResult::success();
  // A refused schema must not reach the scan: its value is null, not an object, so the scan would
  // accept any readable document. Where the scan gives up, the assignment replaces whatever errors
  // it had already added.
  if (schema_->error || !validate_scanned(*schema_, document_json, result)) result = validate_json_tree(document_json);
  return result;
}

ValidationResult SchemaValidator::validate_json_tree(std::string_view document_json) const {
  ValidationResult result = ValidationResult::success();
  if (schema_->error) {
    // Reported before the document is read, so even an unreadable document gets the schema's
    // error.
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
  // None of these checks stops the next, so a document can fail both "type" and "enum" and get
  // both errors.
  check_type(schema, *doc, result);
  check_required(schema, *doc, result);
  check_lengths(schema, *doc, result);
  check_pattern(schema_->pattern.get(), *doc, result);
  check_enum(schema, *doc, result);
  return result;
}

}  // namespace zorv::validation
