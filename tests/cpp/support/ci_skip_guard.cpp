// Under CI=true a skipped test fails the run unless its reason stands in
// tests/skip-allowlist.txt: CI must never pass by skipping. Linked into every
// test binary; the listener registers itself before main runs.
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/servers.h"

namespace {

std::set<std::string> allowed_reasons() {
  std::set<std::string> out;
  std::ifstream in(ZORV_SOURCE_DIR "/tests/skip-allowlist.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    out.insert(line);
  }
  return out;
}

class CiSkipGuard : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo& info) override {
    const ::testing::TestResult& result = *info.result();
    if (!result.Skipped()) return;
    std::string reason;
    for (int i = 0; i < result.total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result.GetTestPartResult(i);
      if (part.skipped()) reason = part.message();
    }
    if (allowed_.count(reason) == 0)
      refused_.push_back(std::string(info.test_suite_name()) + "." + info.name() + ": " + reason);
  }

  // Reported before the iteration's result is taken, so a refused skip turns
  // the run's exit status into a failure.
  void OnTestIterationEnd(const ::testing::UnitTest&, int) override {
    for (const std::string& s : refused_)
      ADD_FAILURE() << "skipped under CI=true with a reason not in tests/skip-allowlist.txt: " << s;
    refused_.clear();
  }

 private:
  std::set<std::string> allowed_ = allowed_reasons();
  std::vector<std::string> refused_;
};

[[maybe_unused]] const bool registered = [] {
  if (::zorv::testing::in_ci()) ::testing::UnitTest::GetInstance()->listeners().Append(new CiSkipGuard);
  return true;
}();

}  // namespace
