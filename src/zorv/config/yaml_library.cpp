// libyaml-cpp, opened on first use.
//
// The YAML reader uses YAML::Parser as <yaml-cpp/parser.h> declares it. The
// three Parser members it calls are defined here as hidden functions of their
// own symbol names that call through a lazily opened libyaml-cpp, so a process
// that reads no YAML file never loads it. (The reader catches the parser's
// errors as std::runtime_error, YAML::Exception's base: the type information
// of YAML::Exception lives in the library.) With the library missing, the
// Parser's constructor throws clients::LibraryUnavailable with its message;
// yaml_library() says so beforehand.
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <istream>

#include "zorv/clients/lazy_forward.h"
#include "zorv/config/impl/yaml_library.h"

namespace zorv {
namespace {

// Member functions take the object as their first argument (Itanium C++ ABI).
struct YamlApi {
  void (*construct)(void* self, std::istream& in);
  void (*destroy)(void* self);
  bool (*handle_next_document)(void* self, YAML::EventHandler& handler);
};

const clients::LazyLibrary<YamlApi>& library() {
  static const clients::LazyLibrary<YamlApi> lib(
      "libyaml-cpp", {"libyaml-cpp.so.0.7"},
      {ZORV_LAZY_SYMBOL(YamlApi, construct, "_ZN4YAML6ParserC1ERSi"),
       ZORV_LAZY_SYMBOL(YamlApi, destroy, "_ZN4YAML6ParserD1Ev"),
       ZORV_LAZY_SYMBOL(YamlApi, handle_next_document, "_ZN4YAML6Parser18HandleNextDocumentERNS_12EventHandlerE")});
  return lib;
}

// The constructor may throw; the other members run only on a parser it built.
const YamlApi& yaml_api_for_construction() { return clients::lazy_table_or_throw(library()); }
const YamlApi& yaml_api() { return clients::lazy_table_or_abort(library()); }

}  // namespace

std::expected<void, std::string> yaml_library() { return clients::lazy_available(library()); }

}  // namespace zorv

extern "C" {
void zorv_yaml_parser_construct(void* self, std::istream& in) __asm__("_ZN4YAML6ParserC1ERSi");
void zorv_yaml_parser_destroy(void* self) __asm__("_ZN4YAML6ParserD1Ev");
bool zorv_yaml_parser_handle_next_document(void* self, YAML::EventHandler& handler) __asm__(
    "_ZN4YAML6Parser18HandleNextDocumentERNS_12EventHandlerE");

void zorv_yaml_parser_construct(void* self, std::istream& in) { zorv::yaml_api_for_construction().construct(self, in); }
void zorv_yaml_parser_destroy(void* self) { zorv::yaml_api().destroy(self); }
bool zorv_yaml_parser_handle_next_document(void* self, YAML::EventHandler& handler) {
  return zorv::yaml_api().handle_next_document(self, handler);
}
}  // extern "C"
