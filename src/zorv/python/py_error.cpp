// Python classes ZORVError (with its 29 variant classes) and ZORVLockError.
//
// ZORVError is an ordinary class, not an exception: its objects are values.
// Each kind has a variant class ZORVError_<Kind> (base ZORVError, reached as
// the class attribute ZORVError.<Kind>); every instance holds a zorv::Error.
#include <array>
#include <deque>
#include <string>
#include <utility>

#include "zorv/base/error.h"
#include "zorv/base/lock.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

// Sizes the cell array and the builder table below, so a kind's number doubles as its index in
// both.
constexpr std::size_t kKinds = static_cast<std::size_t>(kErrorKindCount);

// Docstrings built at start-up must outlive the class objects.
const char* keep(std::string text) {
  // A deque never moves its elements when it grows at the end, so pointers returned earlier stay
  // valid. In a vector, a reallocation would move the strings and leave those pointers dangling.
  static std::deque<std::string> texts;
  return texts.emplace_back(std::move(text)).c_str();
}

// Does no range check; callers pass indexes that are below kKinds.
ErrorKind kind_at(std::size_t i) { return static_cast<ErrorKind>(i); }

// ---- variant classes -----------------------------------------------------------

template <std::size_t K>
ClassSpec build_variant();

// Turns the index pack into one function pointer per kind, so entry 3 is &build_variant<3>. The
// template is declared above because its address is needed here, before its body appears.
template <std::size_t... K>
constexpr auto make_variant_cells(std::index_sequence<K...>) {
  return std::array<ClassCell::Builder, kKinds>{&build_variant<K>...};
}
// Must be a constant expression, because the constinit cells further down are initialised from it.
constexpr auto kVariantBuilders = make_variant_cells(std::make_index_sequence<kKinds>{});

// One class cell per kind, in kind order.
struct VariantCells {
  // Entry i pairs name i with builder i through the macro, so the two cannot drift apart. A new
  // kind needs both a further macro entry and a further name.
  ClassCell cells[kKinds] = {
#define ZORV_VARIANT(i) ClassCell{variant_name(i), kVariantBuilders[i]}
      ZORV_VARIANT(0),  ZORV_VARIANT(1),  ZORV_VARIANT(2),  ZORV_VARIANT(3),  ZORV_VARIANT(4),  ZORV_VARIANT(5),
      ZORV_VARIANT(6),  ZORV_VARIANT(7),  ZORV_VARIANT(8),  ZORV_VARIANT(9),  ZORV_VARIANT(10), ZORV_VARIANT(11),
      ZORV_VARIANT(12), ZORV_VARIANT(13), ZORV_VARIANT(14), ZORV_VARIANT(15), ZORV_VARIANT(16), ZORV_VARIANT(17),
      ZORV_VARIANT(18), ZORV_VARIANT(19), ZORV_VARIANT(20), ZORV_VARIANT(21), ZORV_VARIANT(22), ZORV_VARIANT(23),
      ZORV_VARIANT(24), ZORV_VARIANT(25), ZORV_VARIANT(26), ZORV_VARIANT(27), ZORV_VARIANT(28),
#undef ZORV_VARIANT
  };
  // The order must be that of ErrorKind: build_variant uses the same index for the class name, the
  // field names and the constructor, and a swapped pair would give a class the name of another
  // kind.
  static constexpr const char* variant_name(std::size_t i) {
    constexpr const char* names[] = {
        "ZORVError_Io",
        "ZORVError_Serde",
        "ZORVError_Config",
        "ZORVError_Hook",
        "ZORVError_Prometheus",
        "ZORVError_ServiceMesh",
        "ZORVError_InvalidState",
        "ZORVError_InvalidInput",
        "ZORVError_SecurityViolation",
        "ZORVError_DeviceNotFound",
        "ZORVError_DeviceAllocationFailed",
        "ZORVError_AllocationNotFound",
        "ZORVError_ModuleNotFound",
        "ZORVError_ModuleInitFailed",
        "ZORVError_ModuleStartFailed",
        "ZORVError_ModuleShutdownFailed",
        "ZORVError_CircularDependency",
        "ZORVError_MissingDependency",
        "ZORVError_Other",
        "ZORVError_ExternalError",
        "ZORVError_PoolError",
        "ZORVError_DeviceError",
        "ZORVError_RedisError",
        "ZORVError_HttpClientError",
        "ZORVError_TomlError",
        "ZORVError_YamlError",
        "ZORVError_Queue",
        "ZORVError_FrameError",
        "ZORVError_Database",
    };
    return names[i];
  }
};
// constinit makes the compiler reject anything but constant initialisation, so the cells are
// filled in before the dynamic initialisers of other source files run and may look at them.
constinit VariantCells g_variants;

// Kinds that carry two texts. They get a two-argument constructor and two properties in
// build_variant.
constexpr bool is_pair_kind(std::size_t k) {
  auto kind = static_cast<ErrorKind>(k);
  return kind == ErrorKind::DeviceAllocationFailed || kind == ErrorKind::ModuleInitFailed ||
         kind == ErrorKind::ModuleStartFailed || kind == ErrorKind::ModuleShutdownFailed ||
         kind == ErrorKind::MissingDependency;
}
// The one kind with a list of any length instead of a fixed number of texts, so it needs its own
// constructor and its own property.
constexpr bool is_list_kind(std::size_t k) { return static_cast<ErrorKind>(k) == ErrorKind::CircularDependency; }

// The kind is a template argument, so each variant class has its own constructor function and
// Python passes only the text.
template <std::size_t K>
Error make_one(std::string a) {
  return Error(kind_at(K), {std::move(a)});
}
// The argument order is the field order: `a` becomes field 0 and `b` field 1, which the properties
// in build_variant read back under names[0] and names[1].
template <std::size_t K>
Error make_two(std::string a, std::string b) {
  return Error(kind_at(K), {std::move(a), std::move(b)});
}
// Takes the module names as one list; modules_of hands the error's fields back as that list.
Error make_circular(std::vector<std::string> modules) { return Error::circular_dependency(std::move(modules)); }

// An error with fewer fields gives an empty string rather than reading past the end: with one
// field stored, field_at<1> returns "".
template <std::size_t I>
std::string field_at(const Error& e) {
  return e.fields().size() > I ? e.fields()[I] : std::string();
}
// In a circular dependency the fields are the module names themselves, so the whole list is
// returned, as a copy.
std::vector<std::string> modules_of(const Error& e) { return e.fields(); }

// With tuple_item this makes a variant with one unnamed field act like a one-element tuple: its
// length is 1 and index 0 gives the text.
std::size_t tuple_len(const Error&) { return 1; }
std::string tuple_item(const Error& e, std::size_t idx) {
  // IndexError is also how Python's plain sequence iteration learns where to stop: after item 0 it
  // asks for item 1 and ends on this error.
  if (idx != 0) raise(PyExc_IndexError, "tuple index out of range");
  return field_at<0>(e);
}

// Python's `match` uses this tuple to map positional patterns to attributes, so its order must be
// that of the constructor arguments and properties set up in build_variant.
PyObject* match_args(std::size_t k) {
  const auto& names = Error::field_names(kind_at(k));
  PyObject* tuple = check_result(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  // PyTuple_SetItem takes over the reference to the new string, so it is not released here.
  for (std::size_t i = 0; i < names.size(); ++i) PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), new_text(names[i]));
  return tuple;
}

// Describes the class of kind K: docstring with signature, base, constructor, properties and
// `__match_args__`. The field names come from Error::field_names, so the signature, the match
// order and the one- and two-text properties agree.
template <std::size_t K>
ClassSpec build_variant() {
  const auto& names = Error::field_names(kind_at(K));
  std::string signature = std::string(VariantCells::variant_name(K)) + "(";
  for (std::size_t i = 0; i < names.size(); ++i) signature += (i ? ", " : "") + std::string(names[i]);
  // CPython cuts a docstring that starts with `Name(...)`, a line of two dashes and a blank line
  // into `__text_signature__` and the remaining doc. With fields a and b the text is `Name(a, b)`
  // followed by this marker.
  signature += ")\n--\n\n";
  ClassBuilder<Error> b(VariantCells::variant_name(K), keep(signature));
  // Makes an instance of a variant also an instance of ZORVError, which is how the predicates and
  // str() defined there reach it.
  b.base(class_cell<Error>());
  // The shape is chosen at compile time from K: 16 takes the list branch, 10, 13, 14, 15 and 17
  // the two-text branch, and the others the one-text branch.
  if constexpr (is_list_kind(K)) {
    b.template constructor<&make_circular>();
    b.template field<&modules_of>("modules");
  } else if constexpr (is_pair_kind(K)) {
    b.template constructor<&make_two<K>>();
    // keep() gives a terminated copy of the name that outlives this call, as the temporary string
    // would not.
    b.template field<&field_at<0>>(keep(std::string(names[0])));
    b.template field<&field_at<1>>(keep(std::string(names[1])));
  } else {
    b.template constructor<&make_one<K>>();
    b.template field<&field_at<0>>(keep(std::string(names[0])));
    // A field called `_0` has no real name, so such a variant can also be read by position. A
    // single field with a name of its own gets the property only.
    if (names[0] == "_0") b.template sequence<&tuple_len, &tuple_item>();
  }
  b.class_attr("__match_args__", [] { return match_args(K); });
  return b.build();
}

// ---- ZORVError -------------------------------------------------------------------

struct Predicate {
  // A row's position is the number of its kind, and predicate_doc pastes the three texts into the
  // docstring. The name must be spelled as Python callers will use it.
  const char* name;
  const char* summary;
  const char* usage;
};
// Kind order; FrameError and Database have none.
constexpr Predicate kPredicates[] = {
    {"is_io", "Checks if this error is an IO error.", "Use this for conditional error handling based on error type."},
    {"is_serde", "Checks if this error is a serialization error.",
     "Use this for conditional error handling based on error type."},
    {"is_config", "Checks if this error is a configuration error.",
     "Use this for conditional error handling based on error type."},
    {"is_hook", "Checks if this error is a hook error.", "Use this for conditional error handling based on error type."},
    {"is_prometheus", "Checks if this error is a Prometheus metrics error.",
     "This method is only available when the \"observability\" feature is enabled."},
    {"is_service_mesh", "Checks if this error is a service mesh error.",
     "Use this for conditional error handling related to service mesh operations."},
    {"is_invalid_state", "Checks if this error is an invalid state error.",
     "Use this when an operation was attempted in an invalid program state."},
    {"is_invalid_input", "Checks if this error is an invalid input error.",
     "Use this when provided input data fails validation checks."},
    {"is_security_violation", "Checks if this error is a security violation error.",
     "Use this when a security policy or rule has been violated."},
    {"is_device_not_found", "Checks if this error is a device not found error.",
     "Use this when a requested device identifier does not exist."},
    {"is_device_allocation_failed", "Checks if this error is a device allocation failed error.",
     "Use this when a device cannot be allocated for use."},
    {"is_allocation_not_found", "Checks if this error is an allocation not found error.",
     "Use this when a requested allocation identifier does not exist."},
    {"is_module_not_found", "Checks if this error is a module not found error.",
     "Use this when a requested module does not exist in the system."},
    {"is_module_init_failed", "Checks if this error is a module initialization failed error.",
     "Use this when a module fails to initialize properly."},
    {"is_module_start_failed", "Checks if this error is a module start failed error.",
     "Use this when a module fails to start after successful initialization."},
    {"is_module_shutdown_failed", "Checks if this error is a module shutdown failed error.",
     "Use this when a module fails to shut down gracefully."},
    {"is_circular_dependency", "Checks if this error is a circular dependency error.",
     "Use this when modules have circular import or initialization dependencies."},
    {"is_missing_dependency", "Checks if this error is a missing dependency error.",
     "Use this when a module depends on another module that is not available."},
    {"is_other", "Checks if this error is a generic other error.", "Use this as a catch-all check for unclassified errors."},
    {"is_external_error", "Checks if this error is an external error.",
     "Use this for errors originating from external services or dependencies."},
    {"is_pool_error", "Checks if this error is a connection pool error.",
     "Use this for errors related to connection pool management."},
    {"is_device_error", "Checks if this error is a device error.",
     "Use this for general device-related errors not covered by specific variants."},
    {"is_redis_error", "Checks if this error is a Redis error.",
     "This method is only available when the \"redis\" feature is enabled."},
    {"is_http_client_error", "Checks if this error is an HTTP client error.",
     "This method is only available when the \"http_client\" feature is enabled."},
    {"is_toml_error", "Checks if this error is a TOML parsing error.",
     "Use this for errors related to TOML configuration file parsing."},
    {"is_yaml_error", "Checks if this error is a YAML parsing error.",
     "Use this for errors related to YAML configuration file parsing."},
    {"is_queue", "Checks if this error is a queue error.",
     "Use this for errors related to message queue operations (RabbitMQ, Kafka)."},
};
// The table has 27 rows for 29 kinds, so indexes run from 0 to 26 and stop short of the last two.
// A kind in the middle cannot be left out without shifting the rows after it onto wrong kinds.
constexpr std::size_t kPredicateCount = sizeof(kPredicates) / sizeof(kPredicates[0]);

// Compares the kind stored in the value, not the Python class of the object.
template <std::size_t K>
bool is_kind(const Error& e) {
  return e.kind() == kind_at(K);
}

// Looks at the first letter only and knows capitals only: "Io" gives "an", "Queue" gives "a". The
// text must not be empty, since front() needs a character.
std::string article_for(std::string_view kind) {
  return std::string_view("AEIOU").find(kind.front()) != std::string_view::npos ? "an" : "a";
}

// The leading `name($self)` and dashes form the signature, with $self marking the bound argument.
// The text is built at run time, so it goes through keep() to outlive the class.
const char* predicate_doc(std::size_t k) {
  const Predicate& p = kPredicates[k];
  std::string kind(Error::kind_name(kind_at(k)));
  std::string variant = article_for(kind) + " " + kind + " variant";
  return keep(std::string(p.name) + "($self)\n--\n\n" + p.summary + "\n\nThis predicate method returns true if the error is " +
              variant + ".\n" + p.usage + "\n\nReturns:\n    true if the error is " + variant + ", false otherwise");
}

// The comma fold runs from left to right, so methods are added in kind order. The method name
// occurs only at the start of the doc text; no other argument gives it.
template <std::size_t... K>
void add_predicates(ClassBuilder<Error>& b, std::index_sequence<K...>) {
  (b.template method<&is_kind<K>>(predicate_doc(K)), ...);
}

// Unlike a Predicate row, a row here names its kind, because its position says nothing about it:
// from_str is row 4 but makes an Other error.
struct Factory {
  const char* name;
  ErrorKind kind;
  const char* summary;
  const char* when;
  const char* argument;
};
constexpr Factory kFactories[] = {
    {"io", ErrorKind::Io, "Creates a new IO error.", "Use it for failures of file system or network operations.",
     "A description of the I/O failure"},
    {"serde", ErrorKind::Serde, "Creates a new serialization error.",
     "Use it when data cannot be serialized or deserialized.", "A description of the serialization failure"},
    {"config", ErrorKind::Config, "Creates a new configuration error.",
     "Use it when configuration is missing, malformed or invalid.", "A description of the configuration problem"},
    {"hook", ErrorKind::Hook, "Creates a new hook execution error.", "Use it when a hook handler fails.",
     "A description of the hook failure"},
    {"from_str", ErrorKind::Other, "Creates a new ZORVError from a string message.",
     "Use it for errors that fit no more specific kind.", "The error message"},
};

// Stores one text, so a row may only name a kind that has a single text field.
template <std::size_t F>
Error factory(std::string message) {
  return Error(kFactories[F].kind, {std::move(message)});
}

// The signature has no $self because these are static methods. The article and kind name come from
// the row's kind, so the from_str text speaks of the kind it really creates.
const char* factory_doc(std::size_t f) {
  const Factory& x = kFactories[f];
  std::string kind(Error::kind_name(x.kind));
  return keep(std::string(x.name) + "(message)\n--\n\n" + x.summary + "\n\nThis creates " + article_for(kind) + " " +
              kind + " variant of ZORVError. " + x.when + "\n\nArguments:\n    message: " + x.argument +
              "\n\nReturns:\n    A new ZORVError instance with " + kind + " variant");
}

std::string error_str(const Error& e) { return e.message(); }
std::string error_repr(const Error& e) { return e.debug(); }

// Registers no constructor: the static methods here and the variant classes make the values.
// Behaviour common to the kinds, such as predicates, str() and repr(), is added here once and
// inherited by the variants.
ClassSpec build_error() {
  ClassBuilder<Error> b("ZORVError",
                        "Core error type for ZORV. Represents all possible errors that can occur in the library.\n\n"
                        "This type offers a set of error variants, each covering one error scenario,\n"
                        "including I/O, serialization, configuration and module errors, so that callers\n"
                        "can inspect and match on what went wrong.");
  // The variant classes name this class as their base, which Python allows only for a type that
  // permits subclassing.
  b.subclassable();
  for (std::size_t k = 0; k < kKinds; ++k) {
    // The variant is looked up inside the callback, not while this spec is built, because a
    // variant's own spec asks for ZORVError as its base and the two would wait on each other. `k`
    // is captured by value since the callback outlives the loop.
    b.class_attr(Error::kind_name(kind_at(k)).data(), [k] {
      PyTypeObject* variant = g_variants.cells[k].try_get();
      // A null result means the class could not be created; the exception passes that failure on
      // to the caller.
      if (!variant) throw PythonError{};
      return Py_NewRef(reinterpret_cast<PyObject*>(variant));
    });
  }
  // The number must be the same in both places on a line, as it selects the row for the function
  // and for its docstring.
  b.static_method<&factory<0>>(factory_doc(0));
  b.static_method<&factory<1>>(factory_doc(1));
  b.static_method<&factory<2>>(factory_doc(2));
  b.static_method<&factory<3>>(factory_doc(3));
  b.static_method<&factory<4>>(factory_doc(4));
  add_predicates(b, std::make_index_sequence<kPredicateCount>{});
  b.str<&error_str>();
  b.repr<&error_repr>();
  return b.build();
}

// ---- ZORVLockError ---------------------------------------------------------------

LockError make_lock_error(std::string context, bool is_poisoned) {
  return is_poisoned ? LockError::create_poisoned(std::move(context))
                     : LockError::create_from_context(std::move(context));
}
LockError create_poisoned(std::string context) { return LockError::create_poisoned(std::move(context)); }
LockError create_from_context(std::string context) { return LockError::create_from_context(std::move(context)); }
std::string lock_str(const LockError& e) { return e.text(); }
std::string lock_repr(const LockError& e) { return e.debug(); }

// The constructor takes the flag as an argument, while the two static methods fix it by their
// name. Both properties are read straight from LockError.
ClassSpec build_lock_error() {
  return ClassBuilder<LockError>(
             "ZORVLockError",
             "ZORVLockError(context, is_poisoned)\n--\n\nSpecialized error type for lock-related failures.\n\n"
             "It tells whether the lock was poisoned (a holder failed while holding it)\n"
             "or simply could not be acquired, and carries context about what the lock\n"
             "protects, so that failures can be traced to the guarded data.")
      .constructor<&make_lock_error>()
      .static_method<&create_poisoned>("create_poisoned(context)\n--\n\nCreates a lock error for a poisoned lock.")
      .static_method<&create_from_context>(
          "create_from_context(context)\n--\n\nCreates a lock error for a lock that could not be acquired.")
      .field<&LockError::context>("context", "What the lock protects")
      .field<&LockError::is_poisoned>("is_poisoned", "Whether the lock was poisoned")
      .str<&lock_str>()
      .repr<&lock_repr>()
      .build();
}

}  // namespace

// Chooses the Python class from the value's kind, so an Io error, kind 0, maps to ZORVError_Io and
// not to the plain base class.
PyTypeObject* PyClassOf<Error>::get(const Error& e) {
  return g_variants.cells[static_cast<std::size_t>(e.kind())].get();
}

}  // namespace zorv::py

// Lists the two classes of this file that are found by name; the variant classes are reached
// through the attributes of ZORVError instead. The macros stand outside the namespace, hence the
// full names.
ZORV_PY_CLASS(zorv::Error, "ZORVError", zorv::py::build_error)
ZORV_PY_CLASS(zorv::LockError, "ZORVLockError", zorv::py::build_lock_error)
