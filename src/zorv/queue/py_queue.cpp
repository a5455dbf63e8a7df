// Python classes of the queue: ZORVQueueMessage, ZORVQueueStats,
// ZORVQueueManager and ZORVQueueModule.
#include <memory>
#include <optional>
#include <tuple>

#include "zorv/python/binding.h"
#include "zorv/queue/manager.h"
#include "zorv/queue/message.h"
#include "zorv/queue/queue.h"
#include "zorv/rt/call_scope.h"

namespace zorv::py {
// The Python object's values: a manager shared with whoever made it.
struct PyQueueManager {
  // Must be non-null, since the functions below dereference it directly; holding a share keeps the
  // manager alive as long as the Python object exists.
  std::shared_ptr<queue::QueueManager> manager;
};
struct PyQueueModule {
  std::shared_ptr<queue::QueueManager> manager;
};
}  // namespace zorv::py

namespace zorv::py {
namespace {

using queue::QueueMessage;
using queue::QueueStats;

// ---- ZORVQueueMessage -------------------------------------------------------------

QueueMessage make_message(std::vector<std::uint8_t> payload) { return QueueMessage::create(std::move(payload)); }
QueueMessage message_from_string(std::string payload) { return QueueMessage::create_from_text(payload); }
// Copies the payload bytes one for one, so [104,105] becomes "hi" and an empty payload becomes
// empty text. A payload may hold bytes that are not valid UTF-8, so the result is wrapped in
// LossyText instead of returned as a plain string.
LossyText payload_string(const QueueMessage& m) {
  return LossyText{std::string(m.payload.begin(), m.payload.end())};
}
std::string message_id(const QueueMessage& m) { return m.id; }

// In each signature string the part before "--" is CPython's text signature, which carries the
// Python-visible name and parameters. The C++ names are independent of it: payload_string appears
// as get_payload_string.
ClassSpec build_message() {
  return ClassBuilder<QueueMessage>(
             "ZORVQueueMessage",
             "ZORVQueueMessage(payload)\n--\n\nMessage structure for queue operations.\n\n"
             "This struct represents a message that can be sent to and received from queues. It includes\n"
             "a unique ID, payload, headers, timestamp, and retry information.")
      .constructor<&make_message>()
      .static_method<&message_from_string>("py_new_with_string(payload)\n--\n\n")
      .method<&payload_string>("get_payload_string($self)\n--\n\n")
      .method<&message_id>("get_id($self)\n--\n\n")
      .build();
}

// ---- ZORVQueueStats ---------------------------------------------------------------

QueueStats make_stats(std::string queue_name) {
  // Sets the name alone; the counters keep the zeros of their initialisers, so this is a blank
  // record, not a reading of a live queue.
  QueueStats s;
  s.queue_name = std::move(queue_name);
  return s;
}

ClassSpec build_stats() {
  return ClassBuilder<QueueStats>("ZORVQueueStats",
                                  "ZORVQueueStats(queue_name)\n--\n\nStatistics for queue monitoring.\n\n"
                                  "This struct contains comprehensive statistics about a queue's performance and usage.")
      .constructor<&make_stats>()
      .build();
}

// ---- ZORVQueueManager -------------------------------------------------------------

Result<std::string> create_queue(const PyQueueManager& self, std::string name) {
  // Declared first so that it is destroyed after r, once the manager call is over.
  rt::CallScope scope;
  // Only success or failure of r matters: Python gets the name back, not a queue object, so name
  // is passed without a move.
  auto r = self.manager->create_queue(name);
  if (!r) return fail(r.error());
  return name;
}
// Reports whether the manager knows the name without handing out the queue: an empty tuple if
// found, an empty optional if not. An empty tuple is falsy in Python, so presence has to be tested
// against None, not by truth.
std::optional<std::tuple<>> get_queue(const PyQueueManager& self, std::string name) {
  rt::CallScope scope;
  if (self.manager->get_queue(name)) return std::tuple<>{};
  return std::nullopt;
}
std::vector<std::string> list_queues(const PyQueueManager& self) {
  rt::CallScope scope;
  return self.manager->list_queues();
}
Status delete_queue(const PyQueueManager& self, std::string name) {
  rt::CallScope scope;
  return self.manager->delete_queue(name);
}

// Registers no constructor, unlike the other three classes, because a PyQueueManager wraps a
// manager that C++ code already holds. The extra error text goes with create_queue and
// delete_queue, the two functions here that can return an error.
ClassSpec build_manager() {
  return ClassBuilder<PyQueueManager>(
             "ZORVQueueManager",
             "Central queue management component.\n\n"
             "The queue manager is responsible for creating, retrieving, listing and deleting queues\n"
             "across the different backend implementations.")
      .method<&create_queue>("create_queue($self, name)\n--\n\n", "Failed to create queue: ")
      .method<&get_queue>("get_queue($self, name)\n--\n\n")
      .method<&list_queues>("list_queues($self)\n--\n\n")
      .method<&delete_queue>("delete_queue($self, name)\n--\n\n", "Failed to delete queue: ")
      .build();
}

// ---- ZORVQueueModule --------------------------------------------------------------

PyQueueModule make_module() {
  rt::CallScope scope;
  queue::QueueConfig config;
  // Has to precede the construction below, which moves config into the manager. The value is 30
  // seconds; the other settings stay at their defaults.
  config.producer_timeout_ms = 30000;  // the module's own settings differ from the default here
  return PyQueueModule{std::make_shared<queue::QueueManager>(std::move(config))};
}

ClassSpec build_module() {
  return ClassBuilder<PyQueueModule>("ZORVQueueModule",
                                     "ZORVQueueModule()\n--\n\n"
                                     "Main queue module implementing the async service module trait.\n\n"
                                     "This is the main entry point of the queue system.")
      .constructor<&make_module>()
      .build();
}

}  // namespace
}  // namespace zorv::py

// The build functions sit in an unnamed namespace, so these registrations must stay in the same
// source file as them.
ZORV_PY_CLASS(zorv::queue::QueueMessage, "ZORVQueueMessage", zorv::py::build_message)
ZORV_PY_CLASS(zorv::queue::QueueStats, "ZORVQueueStats", zorv::py::build_stats)
ZORV_PY_CLASS(zorv::py::PyQueueManager, "ZORVQueueManager", zorv::py::build_manager)
ZORV_PY_CLASS(zorv::py::PyQueueModule, "ZORVQueueModule", zorv::py::build_module)
