// Python classes ZORVLogLevel (an enumeration with equality) and ZORVLogConfig.
#include "zorv/log/config.h"
#include "zorv/log/level.h"
#include "zorv/python/binding.h"

namespace zorv::py {
namespace {

// == and != with another level or an int (by position); anything else is
// NotImplemented, so ordering raises TypeError and the class is unhashable.
PyObject* compare_level(const LogLevel& self, PyObject* other, int op) {
  // The operator is checked before the operand, so an ordering such as level < 1 ends the same way
  // whatever stands on the right.
  if (op != Py_EQ && op != Py_NE) return Py_NewRef(Py_NotImplemented);
  long long mine = static_cast<long long>(self);
  long long theirs = 0;
  if (is_instance<LogLevel>(other)) {
    theirs = static_cast<long long>(value_of<LogLevel>(other));
  } else if (PyLong_Check(other)) {
    // bool is a subclass of int in Python, so True and False land here too and compare as 1 and 0.
    int overflow = 0;
    theirs = PyLong_AsLongLongAndOverflow(other, &overflow);
    // -1 is both a real value and the error mark, so only a pending exception tells them apart. An
    // int too large for long long sets overflow and leaves no exception, so it passes this check
    // and compares as unequal instead of raising.
    if (theirs == -1 && PyErr_Occurred()) throw_python_error();
    if (overflow) theirs = -1;  // no level has that value
  } else {
    // Python then tries the other operand's comparison and at last falls back to identity, so
    // level == "info" gives False unless the other type says otherwise.
    return Py_NewRef(Py_NotImplemented);
  }
  bool equal = mine == theirs;
  // One test serves both operators: with mine 1 and theirs 2, equal is false, so == gives false ==
  // true, which is False, and != gives false == false, which is True.
  return Py_NewRef((op == Py_EQ) == equal ? Py_True : Py_False);
}

ClassSpec build_log_level() {
  return ClassBuilder<LogLevel>("ZORVLogLevel",
                                "Log level definition.\n\nThis enum defines the supported log levels in ZORV, "
                                "ordered by severity from lowest to highest.")
      .enumeration({{"Debug", LogLevel::Debug}, {"Info", LogLevel::Info}, {"Warn", LogLevel::Warn},
                    {"Error", LogLevel::Error}})
      .richcompare<&compare_level>()
      .build();
}

// Each omitted argument takes its default in the body, while the signature text in
// build_log_config repeats those defaults as a plain string, so a change to one has to be made in
// both. The sampling rate and rotate_when are not parameters here; a caller sets them as
// attributes on the result.
LogConfig create(Maybe<std::string> level, Maybe<bool> console_enabled, Maybe<bool> file_enabled,
                 Maybe<PathText> file_name, Maybe<bool> json_format, Maybe<std::uint64_t> max_bytes,
                 Maybe<bool> color_blocks) {
  // The size default is 10 * 1024 * 1024 = 10485760 bytes, or 10 MiB.
  return LogConfig::create(std::move(level).value_or("info"), std::move(console_enabled).value_or(true),
                           std::move(file_enabled).value_or(false), std::move(file_name).value_or(PathText{"zorv.log"}).text,
                           std::move(json_format).value_or(false), std::move(max_bytes).value_or(10485760),
                           std::move(color_blocks).value_or(true));
}

// The file name is a path, refused with an embedded NUL as in create().
void set_file_name(LogConfig& config, PathText name) { config.file_name = std::move(name.text); }

// Calling the class and calling default() run the same code, so both give equal settings. The
// attributes take values that are only interpreted when used: should_sample passes everything at a
// rate of 1.0 or more and drops at 0.0 or less or NaN for targets without a fixed rate, and the
// writer rotates only for "size" in any case, so another rotate_when text means no rotation.
ClassSpec build_log_config() {
  return ClassBuilder<LogConfig>(
             "ZORVLogConfig",
             "ZORVLogConfig()\n--\n\nPublic logging configuration class.\n\n"
             "This struct defines the configuration options for the ZORV logging system, including\n"
             "log level, output formats, sampling, and log rotation settings.")
      .constructor<[] { return LogConfig::defaults(); }>()
      .static_method<[] { return LogConfig::defaults(); }>("default()\n--\n\n")
      .static_method<&create>(
          "create(level=\"info\", console_enabled=True, file_enabled=False, file_name=\"zorv.log\", "
          "json_format=False, max_bytes=10485760, color_blocks=True)\n--\n\n"
          "Creates a logging configuration from explicit values.")
      .field_rw<&LogConfig::level>("level", "Minimum log level to be logged")
      .field_rw<&LogConfig::console_enabled>("console_enabled", "Whether console logging is enabled")
      .field_rw<&LogConfig::file_enabled>("file_enabled", "Whether file logging is enabled")
      .field_rw<&LogConfig::sampling_default>(
          "sampling_default", "Default sampling rate (0.0 to 1.0, where 1.0 means all logs are sampled)")
      .field_rw<&LogConfig::file_name, &set_file_name>("file_name", "Name of the log file")
      .field_rw<&LogConfig::json_format>("json_format", "Whether to use JSON format for logs")
      .field_rw<&LogConfig::rotate_when>("rotate_when",
                                         "When to rotate logs (currently only \"size\" or \"none\" are supported)")
      .field_rw<&LogConfig::max_bytes>("max_bytes",
                                       "Maximum file size in bytes before rotation (used when rotate_when == \"size\")")
      .field_rw<&LogConfig::color_blocks>("color_blocks", "Whether to use color blocks in log output")
      .build();
}

}  // namespace
}  // namespace zorv::py

// These stand outside the namespaces, hence the full names. The builders have internal linkage, so
// the macros must stay in the same source file as them.
ZORV_PY_CLASS(zorv::LogLevel, "ZORVLogLevel", zorv::py::build_log_level)
ZORV_PY_CLASS(zorv::LogConfig, "ZORVLogConfig", zorv::py::build_log_config)
