// The management-interface half of RabbitMQQueueBackend::get_stats.
#include <nlohmann/json.hpp>

#include "zorv/queue/backends/rabbitmq_backend.h"
#include "zorv/clients/http_client.h"
#include "zorv/util/json.h"

namespace zorv::queue {
namespace {

Error parse_error(std::string text) { return Error::other("Failed to parse RabbitMQ response: " + text); }

// A count member: absent/null -> none; otherwise a non-negative integer.
Result<std::optional<std::uint64_t>> count(const nlohmann::json& obj, const char* name, bool required) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) {
    if (required) return fail(parse_error(std::string("missing field `") + name + "`"));
    return std::optional<std::uint64_t>{};
  }
  // Refuses negative numbers, fractions and strings alike: 3 passes, -3 and 3.5 do not.
  if (!it->is_number_unsigned()) return fail(parse_error(std::string("invalid value for `") + name + "`"));
  return std::optional<std::uint64_t>(it->get<std::uint64_t>());
}

}  // namespace

std::string RabbitMQQueueBackend::management_queue_url(std::string_view base, std::string_view queue_name) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // `%2f` is the encoded name of the default virtual host "/", so the queue is looked up there.
  // The name is encoded too, which keeps a slash in it from splitting the path.
  return std::string(base) + "/api/queues/%2f/" + clients::percent_encode(queue_name);
}

Result<QueueStats> RabbitMQQueueBackend::fetch_management_stats() const {
  if (!management_) return fail(Error::other("Management API not configured. Use new_with_management() to enable."));
  clients::HttpRequest req;
  req.url = management_queue_url(management_->url, queue_name_);
  req.basic_auth = std::make_pair(management_->username, management_->password);
  auto resp = clients::http_perform(req);
  if (!resp) return fail(Error::other("Failed to connect to RabbitMQ Management API: " + resp.error().message()));
  if (!resp->ok()) return fail(Error::other("RabbitMQ Management API returned error: " + resp->status_text()));
  util::JsonParseOptions opts;
  opts.reject_duplicate_keys = true;
  auto doc = util::json_parse(resp->body, opts);
  if (!doc) return fail(parse_error(doc.error().message()));
  if (!doc->is_object()) return fail(parse_error("expected an object"));
  auto name = doc->find("name");
  // A name of the wrong type is reported as missing too.
  if (name == doc->end() || !name->is_string()) return fail(parse_error("missing field `name`"));
  auto messages = count(*doc, "messages", true);
  if (!messages) return fail(messages.error());
  auto consumers = count(*doc, "consumers", true);
  if (!consumers) return fail(consumers.error());
  QueueStats s;
  s.queue_name = name->get<std::string>();
  // The first dereference opens the Result, the second the optional, which is set because
  // `required` turned an absent count into an error.
  s.message_count = **messages;
  // Keeps the low 32 bits to fit the field: 4294967298 becomes 2.
  s.consumer_count = static_cast<std::uint32_t>(**consumers & 0xFFFFFFFFu);
  auto ms = doc->find("message_stats");
  if (ms != doc->end() && !ms->is_null()) {
    if (!ms->is_object()) return fail(parse_error("invalid value for `message_stats`"));
    std::optional<std::uint64_t> vals[6];
    // The order matters, since the values are picked by index below. All six are checked, so a
    // malformed `get_no_ack` fails the call although its value is not used.
    const char* names[6] = {"publish", "deliver_no_ack", "get_no_ack", "redeliver", "deliver", "get"};
    for (int i = 0; i < 6; ++i) {
      auto v = count(*ms, names[i], false);
      if (!v) return fail(v.error());
      vals[i] = *v;
    }
    // The first one present of publish, deliver and get wins, even when it is 0: publish 0 with
    // deliver 7 gives 0, while deliver 7 without publish gives 7.
    s.processed_count = vals[0] ? *vals[0] : vals[4] ? *vals[4] : vals[5] ? *vals[5] : 0;
    s.redelivered_count = vals[3].value_or(0);
  }
  return s;
}

}  // namespace zorv::queue
