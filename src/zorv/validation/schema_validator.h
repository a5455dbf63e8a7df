// Checks the top-level value of JSON documents against a small schema: the
// keywords "type", "required", "minLength", "maxLength", "pattern" and
// "enum", applied in that order. Every other keyword is ignored and nothing
// descends into arrays or objects.
//
// The schema is read once, at construction, and never changes, so any number
// of threads may validate with one validator (copies share the schema).
// Findings are data: validation never fails and never throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorv/validation/result.h"

namespace zorv::validation {

class SchemaValidator {
 public:
  // Never fails: a schema text the JSON reader refuses is remembered, and
  // every validation then reports it.
  explicit SchemaValidator(std::string_view schema_json);

  // The result of checking `document_json`. A schema or document text that
  // is not one JSON value (nested fewer than 128 levels) gives one error on
  // field "root": code "INVALID_SCHEMA" ("Invalid JSON schema: {reason}") or
  // "INVALID_JSON" ("Invalid JSON document: {reason}"). A schema that is
  // JSON but not an object checks nothing; a keyword with an unusable value
  // (a pattern that does not compile, a negative minLength) is skipped.
  ValidationResult validate_json(std::string_view document_json) const;

  // The same answer as validate_json, always from a full tree of the
  // document. validate_json scans the document's text instead and comes
  // here only where the scan cannot answer; this is also the reference the
  // scan is tested against.
  ValidationResult validate_json_tree(std::string_view document_json) const;

  struct Schema;  // the parsed schema and its compiled pattern

 private:
  std::shared_ptr<const Schema> schema_;
};

}  // namespace zorv::validation
