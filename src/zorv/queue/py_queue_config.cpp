// Python classes of the queue settings: ZORVQueueConfig, ZORVRetryPolicy,
// ZORVDeadLetterConfig and ZORVQueueBackendType.
#include "zorv/python/binding.h"
#include "zorv/queue/config.h"

namespace zorv::py {

// The next three specialisations are declared early because C++ requires an explicit
// specialisation to be declared before any use that would instantiate the primary template. They
// cover the class types that build_config exposes as fields, while the registrations of those
// types come only at the end of the file.
template <>
ClassCell& class_cell<queue::QueueBackendType>();
template <>
ClassCell& class_cell<queue::RetryPolicy>();
template <>
ClassCell& class_cell<queue::DeadLetterConfig>();

namespace {

using queue::DeadLetterConfig;
using queue::QueueBackendType;
using queue::QueueConfig;
using queue::RetryPolicy;

// Returns a plain enum value and not a Result, so there is no error value to pass on; how
// unmatched text is treated is decided by backend_type_from_string.
QueueBackendType from_string(std::string s) { return queue::backend_type_from_string(s); }

// The strings are the member names Python code sees, so changing one changes the Python interface
// even if the C++ enumerator keeps its name.
ClassSpec build_backend_type() {
  return ClassBuilder<QueueBackendType>(
             "ZORVQueueBackendType",
             "Enum representing supported queue backend types.\n\n"
             "This enum defines the different queue backends that can be used with the ZORV queue system.")
      .enumeration({{"Memory", QueueBackendType::Memory},
                    {"RabbitMQ", QueueBackendType::RabbitMQ},
                    {"Kafka", QueueBackendType::Kafka},
                    {"Redis", QueueBackendType::Redis}})
      .static_method<&from_string>("from_string(s)\n--\n\n")
      .build();
}

// Serves both the constructor and py_new_with_memory_backend, so the two give equal settings. No
// backend is chosen here: the backend type is whatever QueueConfig defaults to, and a change to
// that default would reach both entry points.
QueueConfig make_config() { return QueueConfig{}; }
QueueConfig with_redis(std::string connection_string) {
  return QueueConfig::with_redis_backend(std::move(connection_string));
}

// Each field_rw line binds a member pointer to a Python attribute name. The attribute's type
// follows the C++ member, while the string keeps the Python name stable if the member is renamed.
// Three of the fields, backend_type, retry_policy and dead_letter_config, are themselves classes
// registered in this file.
ClassSpec build_config() {
  return ClassBuilder<QueueConfig>(
             "ZORVQueueConfig",
             "ZORVQueueConfig()\n--\n\nMain queue configuration structure.\n\n"
             "This structure contains all the configuration options for the queue system, including\n"
             "backend selection, connection settings, timeouts, retry policies, and dead letter queue\n"
             "configuration.")
      .constructor<&make_config>()
      .static_method<&make_config>("py_new_with_memory_backend()\n--\n\n")
      .static_method<&with_redis>("py_new_with_redis_backend(connection_string)\n--\n\n")
      .field_rw<&QueueConfig::enabled>("enabled", "Whether the queue system is enabled")
      .field_rw<&QueueConfig::backend_type>("backend_type", "The type of queue backend to use")
      .field_rw<&QueueConfig::connection_string>("connection_string", "Connection string for the queue backend")
      .field_rw<&QueueConfig::max_connections>("max_connections", "Maximum number of connections to the queue backend")
      .field_rw<&QueueConfig::message_max_size>("message_max_size", "Maximum size of messages in bytes")
      .field_rw<&QueueConfig::consumer_timeout_ms>("consumer_timeout_ms",
                                                   "Timeout for consumer operations in milliseconds")
      .field_rw<&QueueConfig::producer_timeout_ms>("producer_timeout_ms",
                                                   "Timeout for producer operations in milliseconds")
      .field_rw<&QueueConfig::retry_policy>("retry_policy", "Configuration for message retry behavior")
      .field_rw<&QueueConfig::dead_letter_config>("dead_letter_config",
                                                  "Configuration for dead letter queue functionality")
      .build();
}

RetryPolicy make_policy() { return RetryPolicy{}; }
// The values are handed on by position and unchanged, so their order must match what RetryPolicy
// expects. For (5, 100, 2000, 2.0), 100 is the initial delay and 2000 the maximum. Both delays
// have the same type, so swapping them would still compile.
RetryPolicy policy_with_values(std::uint32_t max_retries, std::uint64_t initial_delay_ms, std::uint64_t max_delay_ms,
                               double backoff_multiplier) {
  return RetryPolicy{max_retries, initial_delay_ms, max_delay_ms, backoff_multiplier};
}

ClassSpec build_policy() {
  return ClassBuilder<RetryPolicy>(
             "ZORVRetryPolicy",
             "ZORVRetryPolicy()\n--\n\nConfiguration for message retry behavior.\n\n"
             "This structure defines the retry policy for failed messages, including maximum retry\n"
             "attempts, initial delay, maximum delay, and backoff multiplier.")
      .constructor<&make_policy>()
      .static_method<&policy_with_values>(
          "py_new_with_values(max_retries, initial_delay_ms, max_delay_ms, backoff_multiplier)\n--\n\n")
      .field_rw<&RetryPolicy::max_retries>("max_retries", "Maximum number of retry attempts for a failed message")
      .field_rw<&RetryPolicy::initial_delay_ms>("initial_delay_ms",
                                                "Initial delay in milliseconds before the first retry")
      .field_rw<&RetryPolicy::max_delay_ms>("max_delay_ms", "Maximum delay in milliseconds between retries")
      .field_rw<&RetryPolicy::backoff_multiplier>(
          "backoff_multiplier", "Multiplier for exponential backoff (e.g., 2.0 for doubling delay each retry)")
      .build();
}

DeadLetterConfig make_dead_letter() { return DeadLetterConfig{}; }
// Starts from the default settings and overwrites three of them, so max_retry_count keeps its
// default. For example, ("failed", 24) gives enabled = true, the name "failed" and ttl_hours = 24.
// Assigning by member name makes this independent of the order in which the members are declared.
DeadLetterConfig dead_letter_enabled(std::string dead_letter_queue_name, std::uint32_t ttl_hours) {
  DeadLetterConfig d;
  d.enabled = true;
  d.dead_letter_queue_name = std::move(dead_letter_queue_name);
  d.ttl_hours = ttl_hours;
  return d;
}

// py_new_enabled takes no retry count, so Python code that wants another limit sets
// max_retry_count on the object afterwards.
ClassSpec build_dead_letter() {
  return ClassBuilder<DeadLetterConfig>(
             "ZORVDeadLetterConfig",
             "ZORVDeadLetterConfig()\n--\n\nConfiguration for dead letter queue functionality.\n\n"
             "This structure defines the configuration for dead letter queues, which are used to store\n"
             "messages that have failed to process after maximum retry attempts.")
      .constructor<&make_dead_letter>()
      .static_method<&dead_letter_enabled>("py_new_enabled(dead_letter_queue_name, ttl_hours)\n--\n\n")
      .field_rw<&DeadLetterConfig::enabled>("enabled", "Whether dead letter queue functionality is enabled")
      .field_rw<&DeadLetterConfig::max_retry_count>(
          "max_retry_count", "Maximum number of retry attempts before a message is sent to the dead letter queue")
      .field_rw<&DeadLetterConfig::dead_letter_queue_name>("dead_letter_queue_name", "Name of the dead letter queue")
      .field_rw<&DeadLetterConfig::ttl_hours>("ttl_hours",
                                              "Time-to-live for messages in the dead letter queue in hours")
      .build();
}

}  // namespace
}  // namespace zorv::py

// These lines stand outside the namespaces, hence the fully qualified names. The build functions
// have internal linkage, so the registrations cannot move to another source file without them.
ZORV_PY_CLASS(zorv::queue::QueueBackendType, "ZORVQueueBackendType", zorv::py::build_backend_type)
ZORV_PY_CLASS(zorv::queue::QueueConfig, "ZORVQueueConfig", zorv::py::build_config)
ZORV_PY_CLASS(zorv::queue::RetryPolicy, "ZORVRetryPolicy", zorv::py::build_policy)
ZORV_PY_CLASS(zorv::queue::DeadLetterConfig, "ZORVDeadLetterConfig", zorv::py::build_dead_letter)
