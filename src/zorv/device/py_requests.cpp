// Python classes of the request records: ZORVRequestSlaClass,
// ZORVAffinityRules, ZORVResourceWeights, ZORVResourceRequest,
// ZORVResourceAllocation and ZORVResourcePoolStatus. Readers are methods and
// hand out copies.
#include <map>
#include <optional>
#include <string>

#include "zorv/device/py_device_records.h"
#include "zorv/device/requests.h"
#include "zorv/python/binding.h"

namespace zorv::py {
// set_sla_class and the sla_class reader convert this type. The declaration has to precede those
// bindings, because an explicit specialization must be declared before a use that would
// instantiate the primary template.
template <> ClassCell& class_cell<device::RequestSlaClass>();
// Serves two separate fields of a request, affinity and anti_affinity, which share one record
// type.
template <> ClassCell& class_cell<device::AffinityRules>();
// Needed by the resource_weights reader and setter of a request.
template <> ClassCell& class_cell<device::ResourceWeights>();
// An allocation takes a request as its last constructor argument and returns one from request().
// Allocation and pool status have no declaration here because no other record in this group holds
// them.
template <> ClassCell& class_cell<device::ResourceRequest>();

namespace {

using device::AffinityRules;
using device::DeviceCapabilities;
using device::DeviceType;
using device::RequestSlaClass;
using device::ResourceAllocation;
using device::ResourcePoolStatus;
using device::ResourceRequest;
using device::ResourceWeights;

// Adapts a text() member to the free function that the str entry expects. It serves the record
// classes; the SLA class is an enum and cannot have members, so it has sla_str instead.
template <class T>
std::string text_of(const T& v) {
  return v.text();
}
// The plain auto return type drops the reference that v.*Field yields, so the caller gets a copy.
// With decltype(auto) the same body would return a reference into the record, and the promise to
// hand out copies would be lost.
template <class T, auto Field>
auto read(const T& v) {
  return v.*Field;
}
// V has to be spelled out in each binding, because taking the function's address gives the
// compiler no argument to deduce it from. It is also the type that the Python argument is
// converted to, hence std::optional<AffinityRules> for a field that may be unset.
template <class T, auto Field, class V>
void write(T& v, V value) {
  // A plain assignment, with no range check and no change to other fields. A field that needs
  // validation needs a setter of its own instead of this template.
  v.*Field = std::move(value);
}

// ---- ZORVRequestSlaClass -------------------------------------------------------------

std::string sla_str(const RequestSlaClass& c) { return std::string(device::sla_class_name(c)); }

// str() gives the result of sla_class_name with no class name in front, in the style of
// ZORVDeviceType and not of ZORVDeviceStatus. The first strings in the table are the member names
// scripts use.
ClassSpec build_sla_class() {
  return ClassBuilder<RequestSlaClass>(
             "ZORVRequestSlaClass",
             "SLA class for a resource request.\n\nSchedulers can use it to trade off latency, availability and "
             "resource usage.")
      .enumeration({{"Critical", RequestSlaClass::Critical},
                    {"High", RequestSlaClass::High},
                    {"Medium", RequestSlaClass::Medium},
                    {"Low", RequestSlaClass::Low}})
      .str<&sla_str>()
      .build();
}

// ---- ZORVAffinityRules ---------------------------------------------------------------

AffinityRules make_rules() { return {}; }

// The labels are read-only from Python: the constructor takes no arguments and there are readers
// but no setters. Each reader returns a copy of one label collection, so editing the result leaves
// the rules as they were.
ClassSpec build_rules() {
  using R = AffinityRules;
  return ClassBuilder<R>("ZORVAffinityRules",
                         "ZORVAffinityRules()\n--\n\nAffinity and anti-affinity rules for device selection.\n\n"
                         "Rules are label key/value pairs which implementations can interpret against device "
                         "metadata such as location, zone, rack or tenant.")
      .constructor<&make_rules>()
      .static_method<&make_rules>("default_rules()\n--\n\n")
      .method<&read<R, &R::required_labels>>("required_labels($self)\n--\n\n")
      .method<&read<R, &R::preferred_labels>>("preferred_labels($self)\n--\n\n")
      .method<&read<R, &R::forbidden_labels>>("forbidden_labels($self)\n--\n\n")
      .str<&text_of<R>>()
      .build();
}

// ---- ZORVResourceWeights -------------------------------------------------------------

ResourceWeights make_weights(Maybe<double> compute_weight, Maybe<double> memory_weight, Maybe<double> storage_weight,
                             Maybe<double> bandwidth_weight) {
  // An argument left out falls back to 1.0 separately from the others, so ZORVResourceWeights(2.0)
  // gives 2.0, 1.0, 1.0, 1.0. The values are placed by position and are all doubles, so a changed
  // member order would compile and mix up the dimensions.
  return {std::move(compute_weight).value_or(1.0), std::move(memory_weight).value_or(1.0),
          std::move(storage_weight).value_or(1.0), std::move(bandwidth_weight).value_or(1.0)};
}
// Takes its values from the struct's own defaults, not from the 1.0 literals in make_weights.
// Change both together if default_weights() and a constructor call without arguments are to stay
// equal.
ResourceWeights default_weights() { return {}; }

// The weights are independent of one another and are not normalised here: the constructor defaults
// add up to 4.0, and a setter leaves the other three untouched. Code that needs shares has to
// divide by the sum itself.
ClassSpec build_weights() {
  using W = ResourceWeights;
  // The defaults in the signature text are only shown to the reader. The ones that apply are the
  // value_or arguments in make_weights, so the two have to be edited together.
  return ClassBuilder<W>(
             "ZORVResourceWeights",
             "ZORVResourceWeights(compute_weight=1.0, memory_weight=1.0, storage_weight=1.0, bandwidth_weight=1.0)"
             "\n--\n\nMulti-dimensional resource weights for scheduling.\n\nThe weights express how important each "
             "dimension (compute, memory, storage, bandwidth) is for a request; schedulers can use them when "
             "computing fitness scores.")
      .constructor<&make_weights>()
      .static_method<&default_weights>("default_weights()\n--\n\n")
      .method<&read<W, &W::compute_weight>>("compute_weight($self)\n--\n\n")
      .method<&read<W, &W::memory_weight>>("memory_weight($self)\n--\n\n")
      .method<&read<W, &W::storage_weight>>("storage_weight($self)\n--\n\n")
      .method<&read<W, &W::bandwidth_weight>>("bandwidth_weight($self)\n--\n\n")
      .method<&write<W, &W::compute_weight, double>>("set_compute_weight($self, weight)\n--\n\n")
      .method<&write<W, &W::memory_weight, double>>("set_memory_weight($self, weight)\n--\n\n")
      .method<&write<W, &W::storage_weight, double>>("set_storage_weight($self, weight)\n--\n\n")
      .method<&write<W, &W::bandwidth_weight, double>>("set_bandwidth_weight($self, weight)\n--\n\n")
      .str<&text_of<W>>()
      .build();
}

// ---- ZORVResourceRequest -------------------------------------------------------------

ResourceRequest make_request(std::string request_id, DeviceType device_type, DeviceCapabilities required_capabilities,
                             Maybe<std::uint8_t> priority, Maybe<std::uint64_t> timeout_secs) {
  // Only the five constructor arguments are filled in below. The SLA class, weights, affinity and
  // anti-affinity are optionals that start out empty, so a reader can tell "not given" from a
  // chosen value; their setters fill them later.
  ResourceRequest r;
  r.request_id = std::move(request_id);
  r.device_type = device_type;
  r.required_capabilities = std::move(required_capabilities);
  // A request made with just its three required arguments gets priority 5 and a timeout of 60
  // seconds. Both numbers also stand in the signature text of build_request. The priority is held
  // in eight bits, so it cannot exceed 255.
  r.priority = std::move(priority).value_or(5);
  r.timeout_secs = std::move(timeout_secs).value_or(60);
  return r;
}

// The id, device type and required capabilities have readers only and stay fixed once the request
// is made; priority, timeout and the four optional preferences can be replaced. Since affinity()
// and resource_weights() return copies, changing such a copy has no effect on the request until it
// goes back through the setter.
ClassSpec build_request() {
  using R = ResourceRequest;
  return ClassBuilder<R>(
             "ZORVResourceRequest",
             "ZORVResourceRequest(request_id, device_type, required_capabilities, priority=5, timeout_secs=60)\n--\n\n"
             "Request structure for resource allocation.\n\nDefines the requirements for an allocation (device type, "
             "capabilities, priority, timeout) and advanced scheduling preferences (service level, resource weights, "
             "affinity rules); the newer fields are optional to preserve backward compatibility.")
      .constructor<&make_request>()
      .method<&read<R, &R::request_id>>("request_id($self)\n--\n\n")
      .method<&read<R, &R::device_type>>("device_type($self)\n--\n\n")
      .method<&read<R, &R::required_capabilities>>("required_capabilities($self)\n--\n\n")
      .method<&read<R, &R::priority>>("priority($self)\n--\n\n")
      .method<&read<R, &R::timeout_secs>>("timeout_secs($self)\n--\n\n")
      .method<&read<R, &R::sla_class>>("sla_class($self)\n--\n\n")
      .method<&read<R, &R::resource_weights>>("resource_weights($self)\n--\n\n")
      .method<&read<R, &R::affinity>>("affinity($self)\n--\n\n")
      .method<&read<R, &R::anti_affinity>>("anti_affinity($self)\n--\n\n")
      .method<&write<R, &R::priority, std::uint8_t>>("set_priority($self, priority)\n--\n\n")
      .method<&write<R, &R::timeout_secs, std::uint64_t>>("set_timeout_secs($self, timeout_secs)\n--\n\n")
      .method<&write<R, &R::sla_class, std::optional<RequestSlaClass>>>("set_sla_class($self, sla_class)\n--\n\n")
      .method<&write<R, &R::resource_weights, std::optional<ResourceWeights>>>(
          "set_resource_weights($self, resource_weights)\n--\n\n")
      .method<&write<R, &R::affinity, std::optional<AffinityRules>>>("set_affinity($self, affinity)\n--\n\n")
      .method<&write<R, &R::anti_affinity, std::optional<AffinityRules>>>(
          "set_anti_affinity($self, anti_affinity)\n--\n\n")
      .str<&text_of<R>>()
      .build();
}

// ---- ZORVResourceAllocation ----------------------------------------------------------

util::UtcTime now_checked() {
  // The clock is read once and kept, so the instant that is checked is the same one that is
  // converted.
  const auto now = std::chrono::system_clock::now();
  // The check comes before utc_time so that a clock value that clock_fault objects to is reported
  // instead of converted. This relies on fault not returning; otherwise the conversion would still
  // run.
  if (auto f = device::clock_fault(now)) fault(*f);
  return util::utc_time(now);
}

// Reads the clock here and passes the time in, so create itself works on a given instant. Its
// failures come back as a value, which this function turns into Python errors.
ResourceAllocation make_allocation(std::string allocation_id, std::string device_id, std::string device_name,
                                   ResourceRequest request) {
  auto made = ResourceAllocation::create(std::move(allocation_id), std::move(device_id), std::move(device_name),
                                         std::move(request), std::chrono::system_clock::now());
  // The narrower case has to come first. The next line matches every failed result, so in the
  // opposite order an out-of-range error would no longer surface as OverflowError.
  if (!made && made.error().out_of_range) raise(PyExc_OverflowError, made.error().text);
  if (!made) fault(made.error().text);
  // Reached only with a value present, as raise and fault do not come back. The explicit move is
  // needed because *made is not the name of a local variable, so the compiler would otherwise copy
  // the allocation.
  return std::move(*made);
}
// Python receives RFC 3339 text here and not a datetime object, so callers have to parse it before
// doing arithmetic. expires_at works the same way.
std::string allocated_at(const ResourceAllocation& a) { return util::rfc3339(a.allocated_at); }
std::string expires_at(const ResourceAllocation& a) { return util::rfc3339(a.expires_at); }
// Compares with the clock at the moment of the call, so the answer for one object can change
// between calls. It can also raise, when now_checked rejects the clock value.
bool is_expired(const ResourceAllocation& a) { return a.is_expired(now_checked()); }
// Takes its own clock reading. A call right after is_expired sees a slightly later instant, so the
// two answers can disagree near the expiry time.
std::int64_t remaining_time(const ResourceAllocation& a) { return a.remaining_time(now_checked()); }

// There are no setters, so an allocation stays as created. request() returns a copy too: calling
// set_priority on it changes that copy and not the request stored in the allocation.
ClassSpec build_allocation() {
  using A = ResourceAllocation;
  return ClassBuilder<A>("ZORVResourceAllocation",
                         "ZORVResourceAllocation(allocation_id, device_id, device_name, request)\n--\n\n"
                         "Result structure for resource allocation.\n\nDescribes a successful allocation: the "
                         "allocated device, the allocation time and the expiration time.")
      .constructor<&make_allocation>()
      .method<&read<A, &A::allocation_id>>("allocation_id($self)\n--\n\n")
      .method<&read<A, &A::device_id>>("device_id($self)\n--\n\n")
      .method<&read<A, &A::device_name>>("device_name($self)\n--\n\n")
      .method<&read<A, &A::request>>("request($self)\n--\n\n")
      .method<&allocated_at>("allocated_at($self)\n--\n\n")
      .method<&expires_at>("expires_at($self)\n--\n\n")
      .method<&is_expired>("is_expired($self)\n--\n\n")
      .method<&remaining_time>("remaining_time($self)\n--\n\n")
      .str<&text_of<A>>()
      .build();
}

// ---- ZORVResourcePoolStatus ----------------------------------------------------------

ResourcePoolStatus make_status(Maybe<std::uint64_t> total_capacity, Maybe<std::uint64_t> available_capacity,
                               Maybe<std::uint64_t> allocated_capacity, Maybe<std::uint64_t> pending_requests,
                               Maybe<double> utilization_rate) {
  // Missing arguments become zero one by one, and the rate is not worked out from the capacities.
  // With total_capacity=10 and allocated_capacity=5 alone, utilization_rate stays 0.0 unless the
  // caller passes 0.5. The four counts share one type and are placed by position, so their order
  // must match the struct.
  return {std::move(total_capacity).value_or(0), std::move(available_capacity).value_or(0),
          std::move(allocated_capacity).value_or(0), std::move(pending_requests).value_or(0),
          std::move(utilization_rate).value_or(0.0)};
}
// The empty braces value-initialise the record from the struct's own defaults, separately from the
// zeros written out in make_status.
ResourcePoolStatus default_status() { return {}; }

// Readers only: a status is a snapshot, and new figures need a new object.
ClassSpec build_pool_status() {
  using P = ResourcePoolStatus;
  return ClassBuilder<P>("ZORVResourcePoolStatus",
                         "ZORVResourcePoolStatus(total_capacity=0, available_capacity=0, allocated_capacity=0, "
                         "pending_requests=0, utilization_rate=0.0)\n--\n\nStatus structure for resource pools.\n\n"
                         "Reports the current capacity, allocation and utilization of a pool.")
      .constructor<&make_status>()
      .static_method<&default_status>("default_status()\n--\n\n")
      .method<&read<P, &P::total_capacity>>("total_capacity($self)\n--\n\n")
      .method<&read<P, &P::available_capacity>>("available_capacity($self)\n--\n\n")
      .method<&read<P, &P::allocated_capacity>>("allocated_capacity($self)\n--\n\n")
      .method<&read<P, &P::pending_requests>>("pending_requests($self)\n--\n\n")
      .method<&read<P, &P::utilization_rate>>("utilization_rate($self)\n--\n\n")
      .str<&text_of<P>>()
      .build();
}

}  // namespace
}  // namespace zorv::py

// Registrations sit at global scope with full names, after the namespaces close, and in this
// source file because the build functions have internal linkage. The four types declared at the
// top are registered here as well as the two that needed no early declaration.
ZORV_PY_CLASS(zorv::device::RequestSlaClass, "ZORVRequestSlaClass", zorv::py::build_sla_class)
ZORV_PY_CLASS(zorv::device::AffinityRules, "ZORVAffinityRules", zorv::py::build_rules)
ZORV_PY_CLASS(zorv::device::ResourceWeights, "ZORVResourceWeights", zorv::py::build_weights)
ZORV_PY_CLASS(zorv::device::ResourceRequest, "ZORVResourceRequest", zorv::py::build_request)
ZORV_PY_CLASS(zorv::device::ResourceAllocation, "ZORVResourceAllocation", zorv::py::build_allocation)
ZORV_PY_CLASS(zorv::device::ResourcePoolStatus, "ZORVResourcePoolStatus", zorv::py::build_pool_status)
