// The JSON-schema validator: the input up to its first NUL byte is the schema,
// the rest the document (all of it, against a fixed schema, when there is no
// NUL). Any pair gives findings, never a crash, and the same findings twice;
// the one-pass scan gives exactly the tree's findings.
// links: zorv_sub_validation
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zorv/validation/schema_validator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace v = zorv::validation;
  static const v::SchemaValidator fixed(
      R"({"type":"string","required":["a"],"minLength":1,"maxLength":64,"pattern":"^\\w+$","enum":["x","yy"]})");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) {
    if (fixed.validate_json(input).text() != fixed.validate_json_tree(input).text()) std::abort();
    return 0;
  }
  const v::SchemaValidator validator(input.substr(0, nul));
  const std::string_view document = input.substr(nul + 1);
  auto first = validator.validate_json(document);
  auto second = validator.validate_json(document);
  if (first.is_valid() != second.is_valid() || first.errors().size() != second.errors().size()) std::abort();
  if (first.text() != validator.validate_json_tree(document).text()) std::abort();
  return 0;
}
