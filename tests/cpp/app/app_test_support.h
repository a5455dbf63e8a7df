// Test doubles and helpers for the application runtime tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"
#include "zorv/config/manager.h"
#include "zorv/app/hook_bus.h"
#include "zorv/app/module.h"
#include "zorv/app/service_context.h"
#include "zorv/log/logger.h"
#include "zorv/observability/metrics/registry.h"

// POSIX leaves it to the program to declare environ. ScopedWorkdir walks this array, which ends
// with a null pointer.
extern "C" char** environ;

namespace zorv::testing {

// A synchronous test module: records every call in `calls` ("S.init") and
// fails the phases listed in `fail_at`.
class RecordingModule : public ServiceModule {
 public:
  RecordingModule(std::string name, std::shared_ptr<std::vector<std::string>> calls, bool critical = false,
                  std::vector<std::string> fail_at = {}, std::vector<std::string> deps = {}, std::int32_t prio = 0)
      : name_(std::move(name)),
        calls_(std::move(calls)),
        critical_(critical),
        fail_at_(std::move(fail_at)),
        deps_(std::move(deps)),
        prio_(prio) {}
  // The view points into name_, so it is valid as long as the module lives.
  std::string_view name() const override { return name_; }
  bool is_critical() const override { return critical_; }
  std::int32_t priority() const override { return prio_; }
  // Builds a new vector of views into deps_ on each call. The strings belong to the module and are
  // not changed after construction, so the views last as long as it does.
  std::vector<std::string_view> dependencies() const override { return {deps_.begin(), deps_.end()}; }
  Status init(ServiceContext&) override { return step("init"); }
  Status before_start(ServiceContext&) override { return step("before_start"); }
  Status start(ServiceContext&) override { return step("start"); }
  Status after_start(ServiceContext&) override { return step("after_start"); }
  Status before_shutdown(ServiceContext&) override { return step("before_shutdown"); }
  Status shutdown(ServiceContext&) override { return step("shutdown"); }
  Status after_shutdown(ServiceContext&) override { return step("after_shutdown"); }

 private:
  // The call is recorded before the failure check, so a failing phase is still visible in the log.
  // With name "C" and fail_at {"init"}, init logs "C.init" and returns the error "C init failed",
  // a text the runtime tests compare literally.
  Status step(const std::string& phase) {
    calls_->push_back(name_ + "." + phase);
    for (const auto& f : fail_at_)
      if (f == phase) return fail(Error::other(name_ + " " + phase + " failed"));
    return {};
  }
  std::string name_;
  // Shared with the test, which reads the log after the module has been destroyed.
  std::shared_ptr<std::vector<std::string>> calls_;
  bool critical_;
  std::vector<std::string> fail_at_;
  std::vector<std::string> deps_;
  std::int32_t prio_;
};

// The asynchronous twin: the call is recorded when the pending result is
// awaited ("A.async_init"), not when it is made.
class RecordingAsyncModule : public AsyncServiceModule {
 public:
  RecordingAsyncModule(std::string name, std::shared_ptr<std::vector<std::string>> calls, bool critical = false,
                       std::vector<std::string> fail_at = {})
      : name_(std::move(name)), calls_(std::move(calls)), critical_(critical), fail_at_(std::move(fail_at)) {}
  std::string_view name() const override { return name_; }
  bool is_critical() const override { return critical_; }
  // The phase names carry an async_ prefix, and fail_at has to use it as well: "async_init"
  // matches, plain "init" does not.
  PendingStatus init(ServiceContext&) override { return step("async_init"); }
  PendingStatus before_start(ServiceContext&) override { return step("async_before_start"); }
  PendingStatus start(ServiceContext&) override { return step("async_start"); }
  PendingStatus after_start(ServiceContext&) override { return step("async_after_start"); }
  PendingStatus before_shutdown(ServiceContext&) override { return step("async_before_shutdown"); }
  PendingStatus shutdown(ServiceContext&) override { return step("async_shutdown"); }
  PendingStatus after_shutdown(ServiceContext&) override { return step("async_after_shutdown"); }

 private:
  // The lambda runs after step() has returned, so phase is captured by copy. The module is
  // captured as a plain pointer and must outlive the pending result.
  PendingStatus step(std::string phase) {
    return PendingStatus([this, phase]() -> Status {
      calls_->push_back(name_ + "." + phase);
      for (const auto& f : fail_at_)
        if (f == phase) return fail(Error::other(name_ + " " + phase + " failed"));
      return {};
    });
  }
  std::string name_;
  std::shared_ptr<std::vector<std::string>> calls_;
  bool critical_;
  std::vector<std::string> fail_at_;
};

// A module with only declarations (for the sorter).
class NamedModule : public ServiceModule {
 public:
  // Dependencies and priority can be set without any recording; the lifecycle functions stay those
  // of ServiceModule.
  NamedModule(std::string name, std::vector<std::string> deps = {}, std::int32_t prio = 0)
      : name_(std::move(name)), deps_(std::move(deps)), prio_(prio) {}
  std::string_view name() const override { return name_; }
  std::int32_t priority() const override { return prio_; }
  std::vector<std::string_view> dependencies() const override { return {deps_.begin(), deps_.end()}; }

 private:
  std::string name_;
  std::vector<std::string> deps_;
  std::int32_t prio_;
};

// Copies the names into strings, so the result stays usable after the list, or a lock held to read
// it, is gone.
inline std::vector<std::string> names_of(const ModuleList& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.emplace_back(e.declarations().name());
  return out;
}


// Runs the test in `dir` as current directory with no ZORV_ variables set;
// restores both afterwards.
class ScopedWorkdir {
 public:
  // previous_ is taken in the initializer list, before the constructor body changes directory.
  explicit ScopedWorkdir(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
    // The variables are collected first and unset in a second loop, because unsetenv changes the
    // array being walked here. Each saved entry is a full "NAME=value" copy.
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      if (entry.rfind("ZORV_", 0) == 0) saved_.push_back(entry);
    }
    for (const auto& entry : saved_) unsetenv(entry.substr(0, entry.find('=')).c_str());
    std::filesystem::current_path(dir);
  }
  // Declare the TempDir before this object. Locals are destroyed in reverse order, so the process
  // has left the directory by the time it is removed.
  ~ScopedWorkdir() {
    std::filesystem::current_path(previous_);
    for (char** e = environ; *e;) {
      std::string entry(*e);
      if (entry.rfind("ZORV_", 0) == 0) {
        unsetenv(entry.substr(0, entry.find('=')).c_str());
        // Removing an entry can shift or replace the array, so the scan restarts from the current
        // environ. It ends because each restart leaves fewer ZORV_ entries.
        e = environ;
      } else {
        ++e;
      }
    }
    // Runs after the removal above, so variables the test added are gone and ones it changed get
    // their old value back. The split is at the first "=", so "ZORV_X=a=b" restores ZORV_X to
    // "a=b".
    for (const auto& entry : saved_) {
      auto eq = entry.find('=');
      setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }

 private:
  std::filesystem::path previous_;
  std::vector<std::string> saved_;
};

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  // A bare name such as "one.json" has no parent path, and asking for an empty directory path to
  // be created would be an error.
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  // The temporary stream closes at the end of the statement, so the text can be read as soon as
  // the function returns.
  std::ofstream(p, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, the same result as an empty file.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Log settings for tests: JSON lines into <data>/logs/zor.log, no console.
inline LogConfig quiet_json_log(LogLevel level = LogLevel::Debug) {
  // Starts from the defaults, so fields not set here follow LogConfig::defaults().
  LogConfig c = LogConfig::defaults();
  c.level = level;
  c.console_enabled = false;
  c.file_enabled = true;
  c.json_format = true;
  // read_log opens this name under logs/, so the two must stay in step.
  c.file_name = "zor.log";
  c.max_bytes = 0;
  return c;
}

// A context whose data root is `data_root`, logging with `log_config`, over a
// configuration manager holding `entries` (loaded from a JSON file).
inline ServiceContext make_context(const std::filesystem::path& data_root, const LogConfig& log_config,
                                   const std::vector<std::pair<std::string, std::string>>& entries = {}) {
  auto manager = std::make_shared<ConfigManager>();
  // Without entries no source is added and load() is not called, which leaves the manager as
  // constructed.
  if (!entries.empty()) {
    nlohmann::json doc = nlohmann::json::object();
    for (const auto& [k, v] : entries) {
      // Keys need a dot and are split at the first one: "app.name" is stored as name inside the
      // object app, while "a.b.c" becomes the key "b.c" inside a.
      auto dot = k.find('.');
      doc[k.substr(0, dot)][k.substr(dot + 1)] = v;
    }
    // The file lies beside the data root and carries its name, for example config-.zor.json for
    // ".zor", so contexts with different roots in one directory do not overwrite each other's
    // file.
    auto file = data_root.parent_path() / ("config-" + data_root.filename().string() + ".json");
    write_file(file, doc.dump());
    manager->add_file_source(file.string());
    // EXPECT is used because the fatal ASSERT macros need a function returning void. After a
    // failed load the context is still built and the test is marked as failed.
    EXPECT_TRUE(manager->load());
  }
  // The parent of the data root serves as project root. The logger is created from this same file
  // system, which puts its file under data_root.
  FileSystem fs(data_root.parent_path(), data_root);
  auto logger = Logger::create(log_config, fs);
  return ServiceContext::from_parts(fs, std::move(logger), std::move(manager), std::make_shared<HookBus>(),
                                    std::make_shared<observability::MetricsRegistry>());
}

struct LogLine {
  std::string level, target, message;
  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Lets GoogleTest print readable records when a comparison fails; it finds the operator through
// the namespace of LogLine.
inline std::ostream& operator<<(std::ostream& os, const LogLine& l) {
  return os << l.level << " " << l.target << " " << l.message;
}

// The JSON records in <data_root>/logs/zor.log (every logger handle of that
// file must have been released, which writes the queue).
inline std::vector<LogLine> read_log(const std::filesystem::path& data_root) {
  std::vector<LogLine> out;
  // If the file does not exist, the loop ends at once and the result is empty, so a test expecting
  // no records cannot tell the two cases apart.
  std::ifstream in(data_root / "logs" / "zor.log");
  for (std::string line; std::getline(in, line);) {
    // Parsing an empty string would throw, so blank lines are skipped; any other line has to be
    // valid JSON.
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    // A field missing from the record is read as an empty string, so it shows up as a difference
    // in the comparison instead of an exception.
    out.push_back({j.value("level", ""), j.value("target", ""), j.value("message", "")});
  }
  return out;
}

}  // namespace zorv::testing
