#include "zorv/service_mesh/health_checker.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <unordered_map>
#include <utility>

#include "zorv/rt/executor.h"
#include "zorv/rt/fair_rw_lock.h"
#include "zorv/rt/fork_safe_lock.h"
#include "zorv/util/saturating.h"

namespace zorv::service_mesh {

namespace asio = boost::asio;

// What the probe tasks share with the checker: the probes (fixed at
// construction, so read without a lock) and the result lists.
struct HealthChecker::Shared {
  std::array<std::unique_ptr<HealthProbe>, 3> probes{make_http_probe(), make_tcp_probe(), make_grpc_probe()};
  rt::ForkSafeRwLock<std::unordered_map<std::string, std::deque<HealthCheckResult>>> results;

  const HealthProbe* probe_for(HealthCheckType type) const {
    auto i = static_cast<std::size_t>(type);
    return i < probes.size() ? probes[i].get() : nullptr;
  }

  void store(const std::string& service, HealthCheckResult r) {
    auto guard = results.write();
    auto& list = (*guard)[service];
    list.push_back(std::move(r));
    while (list.size() > kMaxResultsPerService) list.pop_front();
  }
};

// One endpoint's probe loop. Runs only on the executor's thread; `stopped`
// may be set from anywhere and ends the loop at its next step.
struct HealthChecker::Task : std::enable_shared_from_this<HealthChecker::Task> {
  Task(asio::io_context& io, std::shared_ptr<Shared> shared, std::string service, std::string endpoint,
       std::chrono::nanoseconds interval)
      : io(io), timer(io), shared(std::move(shared)), service(std::move(service)), endpoint(std::move(endpoint)),
        type(classify_endpoint(this->endpoint)), interval(interval) {
    config.method = "GET";
    config.expected_status = 200;
  }

  void start() {
    next = std::chrono::steady_clock::now();  // the first probe runs at once
    wait();
  }

  void stop() {
    stopped = true;
    timer.cancel();
  }

  void wait() {
    if (stopped) return;
    timer.expires_at(next);
    timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec || self->stopped) return;
      self->tick();
    });
  }

  void tick() {
    // Missed ticks are not skipped: the next one is due one interval after
    // this one was, which may already have passed.
    auto rep = util::saturating_add(next.time_since_epoch().count(),
                                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval).count());
    next = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(rep));
    const HealthProbe* probe = shared->probe_for(type);
    if (!probe) return wait();
    probe->check(io, endpoint, config, [self = shared_from_this()](Result<HealthCheckResult> r) {
      if (self->stopped) return;
      // A request that cannot even be formed leaves nothing behind.
      if (r) self->shared->store(self->service, std::move(*r));
      self->wait();
    });
  }

  asio::io_context& io;
  asio::steady_timer timer;
  std::shared_ptr<Shared> shared;
  std::string service;
  std::string endpoint;
  HealthCheckType type;
  std::chrono::nanoseconds interval;
  HealthProbeConfig config;
  std::chrono::steady_clock::time_point next;
  std::atomic<bool> stopped{false};
};

struct HealthChecker::Impl {
  // Declared first so it is destroyed last: pending handlers hold tasks
  // whose timers and sockets belong to its context.
  rt::Executor executor{1};
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  rt::FairRwLock<std::map<std::pair<std::string, std::string>, std::shared_ptr<Task>>> tasks;

  // In a child: no task, the inherited results. The inherited tasks, their
  // timers and sockets are the parent's event loop's: left as they are.
  std::unique_ptr<Impl> remake() const {
    auto fresh = std::make_unique<Impl>();
    fresh->shared = shared;
    return fresh;
  }
  void abandon() noexcept {}
};

HealthChecker::HealthChecker(std::chrono::nanoseconds check_interval)
    : check_interval_(check_interval), impl_(std::make_unique<Impl>()) {}

Result<std::shared_ptr<HealthChecker>> HealthChecker::create(std::chrono::nanoseconds check_interval) {
  if (check_interval <= std::chrono::nanoseconds(0))
    return std::unexpected(Error::service_mesh("Check interval must be greater than zero"));
  return std::shared_ptr<HealthChecker>(new HealthChecker(check_interval));
}

HealthChecker::~HealthChecker() {
  Impl* own = impl_.if_own();
  if (!own) return;  // in a child: no task of its own
  Impl& impl = *own;
  impl.executor.stop();
  auto tasks = impl.tasks.write();
  for (auto& [key, task] : *tasks) task->stopped = true;
  tasks->clear();
}

Status HealthChecker::start_health_check(std::string_view service_name, std::string_view endpoint) {
  Impl* impl = &impl_.get();
  auto tasks = impl->tasks.write();
  try {
    impl->executor.start();
  } catch (const std::exception& e) {
    return std::unexpected(Error::other(std::string("Failed to start the health check executor: ") + e.what()));
  }
  auto task = std::make_shared<Task>(impl->executor.io_context(), impl->shared, std::string(service_name),
                                     std::string(endpoint), check_interval_);
  auto& slot = (*tasks)[{std::string(service_name), std::string(endpoint)}];
  if (slot) {
    auto old = std::move(slot);
    old->stopped = true;
    impl->executor.post([old] { old->stop(); });
  }
  slot = task;
  impl->executor.post([task] { task->start(); });
  return {};
}

Status HealthChecker::stop_health_check(std::string_view service_name, std::string_view) {
  auto results = impl_.get().shared->results.write();
  results->erase(std::string(service_name));
  return {};
}

Result<std::vector<HealthCheckResult>> HealthChecker::get_health_status(std::string_view service_name) const {
  auto results = impl_.get().shared->results.read();
  auto it = results->find(std::string(service_name));
  if (it == results->end()) return std::vector<HealthCheckResult>{};
  return std::vector<HealthCheckResult>(it->second.begin(), it->second.end());
}

Result<HealthSummary> HealthChecker::get_service_health_summary(std::string_view service_name) const {
  auto results = get_health_status(service_name);
  if (!results) return std::unexpected(results.error());
  return summarize(service_name, *results);
}

std::size_t HealthChecker::task_count() const {
  const Impl* impl = impl_.if_own();
  return impl ? impl->tasks.read()->size() : 0;
}

}  // namespace zorv::service_mesh
