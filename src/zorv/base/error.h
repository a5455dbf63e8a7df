// base/ — the ground floor: the error type (`Error`, `Result<T>`, `Status`),
// lock errors, UTF-8 checks and the debug quoting of reprs. Uses: nothing else
// of ours. Start reading at error.h.
//
// zorv::Error — the library's one error type.
//
// An error is one of 29 kinds, each carrying one or two texts (CircularDependency
// carries a list). `message()` renders the kind's fixed template; `debug()` gives
// the single-line structural form used as the Python repr. Errors are plain
// values: copy or move them freely, from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

enum class ErrorKind : std::uint8_t {
  Io,
  Serde,
  Config,
  Hook,
  Prometheus,
  ServiceMesh,
  InvalidState,
  InvalidInput,
  SecurityViolation,
  DeviceNotFound,
  DeviceAllocationFailed,
  AllocationNotFound,
  ModuleNotFound,
  ModuleInitFailed,
  ModuleStartFailed,
  ModuleShutdownFailed,
  CircularDependency,
  MissingDependency,
  Other,
  ExternalError,
  PoolError,
  DeviceError,
  RedisError,
  HttpClientError,
  TomlError,
  YamlError,
  Queue,
  FrameError,
  Database,
};

inline constexpr int kErrorKindCount = 29;

class Error {
 public:
  // Builds an error of `kind` from its fields, in table order. The caller
  // supplies exactly the kind's field count (one, two, or any for
  // CircularDependency); nothing is validated or changed.
  Error(ErrorKind kind, std::vector<std::string> fields);

  static Error io(std::string s) { return {ErrorKind::Io, {std::move(s)}}; }
  static Error serde(std::string s) { return {ErrorKind::Serde, {std::move(s)}}; }
  static Error config(std::string s) { return {ErrorKind::Config, {std::move(s)}}; }
  static Error hook(std::string s) { return {ErrorKind::Hook, {std::move(s)}}; }
  static Error prometheus(std::string s) { return {ErrorKind::Prometheus, {std::move(s)}}; }
  static Error service_mesh(std::string s) { return {ErrorKind::ServiceMesh, {std::move(s)}}; }
  static Error invalid_state(std::string s) { return {ErrorKind::InvalidState, {std::move(s)}}; }
  static Error invalid_input(std::string s) { return {ErrorKind::InvalidInput, {std::move(s)}}; }
  static Error security_violation(std::string s) {
    return {ErrorKind::SecurityViolation, {std::move(s)}};
  }
  static Error device_not_found(std::string id) { return {ErrorKind::DeviceNotFound, {std::move(id)}}; }
  static Error device_allocation_failed(std::string id, std::string reason) {
    return {ErrorKind::DeviceAllocationFailed, {std::move(id), std::move(reason)}};
  }
  static Error allocation_not_found(std::string id) {
    return {ErrorKind::AllocationNotFound, {std::move(id)}};
  }
  static Error module_not_found(std::string name) { return {ErrorKind::ModuleNotFound, {std::move(name)}}; }
  static Error module_init_failed(std::string name, std::string reason) {
    return {ErrorKind::ModuleInitFailed, {std::move(name), std::move(reason)}};
  }
  static Error module_start_failed(std::string name, std::string reason) {
    return {ErrorKind::ModuleStartFailed, {std::move(name), std::move(reason)}};
  }
  static Error module_shutdown_failed(std::string name, std::string reason) {
    return {ErrorKind::ModuleShutdownFailed, {std::move(name), std::move(reason)}};
  }
  static Error circular_dependency(std::vector<std::string> modules) {
    return {ErrorKind::CircularDependency, std::move(modules)};
  }
  static Error missing_dependency(std::string module, std::string dependency) {
    return {ErrorKind::MissingDependency, {std::move(module), std::move(dependency)}};
  }
  static Error other(std::string s) { return {ErrorKind::Other, {std::move(s)}}; }
  static Error external(std::string s) { return {ErrorKind::ExternalError, {std::move(s)}}; }
  static Error pool(std::string s) { return {ErrorKind::PoolError, {std::move(s)}}; }
  static Error device(std::string s) { return {ErrorKind::DeviceError, {std::move(s)}}; }
  static Error redis(std::string s) { return {ErrorKind::RedisError, {std::move(s)}}; }
  static Error http_client(std::string s) { return {ErrorKind::HttpClientError, {std::move(s)}}; }
  static Error toml(std::string s) { return {ErrorKind::TomlError, {std::move(s)}}; }
  static Error yaml(std::string s) { return {ErrorKind::YamlError, {std::move(s)}}; }
  static Error queue(std::string s) { return {ErrorKind::Queue, {std::move(s)}}; }
  static Error frame(std::string s) { return {ErrorKind::FrameError, {std::move(s)}}; }
  static Error database(std::string s) { return {ErrorKind::Database, {std::move(s)}}; }

  // A Redis client failure: RedisError with the client's own text.
  static Error from_redis_error(std::string client_message) { return redis(std::move(client_message)); }
  // A JSON reader/writer failure: Serde with the description, followed by
  // " at line {} column {}" when `line` is not 0.
  static Error from_json_error(std::string_view description, std::size_t line, std::size_t column);

  ErrorKind kind() const noexcept { return kind_; }
  bool is(ErrorKind k) const noexcept { return kind_ == k; }

  // The kind's fields in table order (the module list for CircularDependency).
  const std::vector<std::string>& fields() const noexcept { return fields_; }
  // The first field, or "" for an empty CircularDependency list.
  const std::string& text() const noexcept;

  // The message text from the kind's template. Never fails.
  std::string message() const;
  // The structural single-line form: `Io("x")`, `ModuleInitFailed { module_name: "a", reason: "b" }`.
  std::string debug() const;

  // "Io", "Serde", ... in declaration order.
  static std::string_view kind_name(ErrorKind kind) noexcept;
  // Field names of a kind in table order ("_0" for an unnamed text).
  static const std::vector<std::string_view>& field_names(ErrorKind kind);

  friend bool operator==(const Error&, const Error&) = default;

 private:
  ErrorKind kind_;
  std::vector<std::string> fields_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace zorv
