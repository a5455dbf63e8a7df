/*
 * Builds a lifecycle message for a module, puts it in a log record and compares the complete text
 * line made from that record. The message function receives the name as it is, and the escapes are
 * checked in the finished line, so both steps are tested together.
 */
#include "zorv/app/lifecycle_observer.h"

#include <gtest/gtest.h>

#include "zorv/log/format.h"
#include "zorv/log/record.h"

namespace zorv {
namespace {

// A module name reaches the text line through the record's message, whose
// control characters are escaped: a name cannot forge a second record.
TEST(LifecycleObserver, ModuleNamesInTextLinesAreEscaped) {
  struct Case {
    std::optional<std::string> module;
    std::string line;
  };
  const Case cases[] = {
      {"cache", "1.000Z | INFO  | ZORV.Lifecycle | event=ZORV.Lifecycle | kind=Startup module=cache phase=init"
                " | event=\"ZORV.Lifecycle\""},
      {std::nullopt, "1.000Z | INFO  | ZORV.Lifecycle | event=ZORV.Lifecycle | kind=Startup module=- phase=init"
                     " | event=\"ZORV.Lifecycle\""},
      {"m\n1.000Z | ERROR | x", "1.000Z | INFO  | ZORV.Lifecycle | event=ZORV.Lifecycle"
                               " | kind=Startup module=m\\n1.000Z | ERROR | x phase=init | event=\"ZORV.Lifecycle\""},
      {"tab\there\x7f", "1.000Z | INFO  | ZORV.Lifecycle | event=ZORV.Lifecycle"
                        " | kind=Startup module=tab\\there\\u007f phase=init | event=\"ZORV.Lifecycle\""},
  };
  for (const auto& c : cases) {
    LogRecord r;
    r.level = LogLevel::Info;
    // 1000 ms is one second, which the line shows as 1.000Z.
    r.unix_ms = 1000;
    r.target = std::string(LifecycleObserver::kTarget);
    r.message = lifecycle_observer_message("Startup", HookEvent{HookKind::Startup, c.module, ModulePhase::Init});
    std::string line;
    append_text_line(line, r, false);
    EXPECT_EQ(line, c.line);
  }
}

}  // namespace
}  // namespace zorv
