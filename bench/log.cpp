// The logger (ours) against spdlog's asynchronous rotating-file logger (the
// anchor), the usual choice for a C++ service that must not wait for the disk.
//
//   LogCall      one log call on the caller's thread (the flusher runs meanwhile);
//                a fixed number of calls per run, and spdlog's queue holds
//                them all, so neither side ever makes the caller wait (ours
//                queues without a bound; spdlog's bounded queue would block)
//   Flush        the flusher's work: formatting a batch and writing it
//   EndToEnd     N log calls, then release: every record is on disk
//
// Text and JSON: spdlog gets patterns that produce the same lines (without
// JSON escaping, which it does not do).
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include "zorv/fs/file_system.h"
#include "zorv/log/logger.h"
#include "zorv/log/writer.h"

namespace {

namespace sfs = std::filesystem;

const char* const kMessage = "request handled in 12 ms for user 42";
constexpr std::size_t kRotateBytes = 64u << 20;

// A scratch directory, removed with everything rotated into it.
struct Scratch {
  sfs::path dir;
  Scratch() {
    std::string tmpl = (sfs::temp_directory_path() / "zorv-bench-log-XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
  }
  ~Scratch() {
    std::error_code ec;
    sfs::remove_all(dir, ec);
  }
};

zorv::LogConfig zorv_config(bool json) {
  zorv::LogConfig c;
  c.console_enabled = false;
  c.json_format = json;
  c.color_blocks = false;
  c.max_bytes = kRotateBytes;
  c.file_name = "bench.log";
  return c;
}

const char* spdlog_pattern(bool json) {
  return json ? R"({"event":"app","level":"%l","message":"%v","target":"app","timestamp":"%E.%eZ"})"
              : "%E.%eZ | %-5l | app | event=app | %v | event=\"app\"";
}

std::shared_ptr<spdlog::sinks::rotating_file_sink_mt> spdlog_sink(const Scratch& s, bool json) {
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((s.dir / "spd.log").string(), kRotateBytes, 2);
  sink->set_pattern(spdlog_pattern(json));
  return sink;
}

// --- log call -------------------------------------------------------------

// Calls per run; spdlog's queue gets room for every one of them.
constexpr int kCalls = 1 << 19;

void BM_Zorv_LogCall(benchmark::State& state) {
  Scratch scratch;
  auto logger = zorv::Logger::create(zorv_config(state.range(0) != 0), zorv::FileSystem(scratch.dir));
  for (auto _ : state) logger->info("app", kMessage);
  state.SetItemsProcessed(state.iterations());
  logger.reset();
}
BENCHMARK(BM_Zorv_LogCall)->Name("log_call/zorv")->ArgName("json")->Arg(0)->Arg(1)->Iterations(kCalls)->UseRealTime();

void BM_Spdlog_LogCall(benchmark::State& state) {
  Scratch scratch;
  auto pool = std::make_shared<spdlog::details::thread_pool>(kCalls + 1024, 1);
  auto logger = std::make_shared<spdlog::async_logger>("bench", spdlog_sink(scratch, state.range(0) != 0), pool,
                                                       spdlog::async_overflow_policy::block);
  for (auto _ : state) logger->info(kMessage);
  state.SetItemsProcessed(state.iterations());
  logger.reset();
  pool.reset();
}
BENCHMARK(BM_Spdlog_LogCall)->Name("log_call/anchor")->ArgName("json")->Arg(0)->Arg(1)->Iterations(kCalls)->UseRealTime();

// --- the flusher's work ---------------------------------------------------

constexpr int kBatch = 10000;

void BM_Zorv_Flush(benchmark::State& state) {
  Scratch scratch;
  auto settings = zorv::FlushSettings::from(zorv_config(state.range(0) != 0), zorv::FileSystem(scratch.dir));
  const auto& clock = zorv::util::system_clock_source();
  zorv::LogRecord proto;
  proto.level = zorv::LogLevel::Info;
  proto.unix_ms = 1700000000042;
  proto.target = "app";
  proto.message = kMessage;
  std::vector<zorv::LogRecord> batch;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    batch.assign(kBatch, proto);
    if (bytes > kRotateBytes / 2) {
      sfs::remove(scratch.dir / ".zor/logs/bench.log");
      bytes = 0;
    }
    state.ResumeTiming();
    (void)zorv::write_records(batch, settings, clock);
    bytes += kBatch * 100;
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Zorv_Flush)->Name("log_flush_batch/zorv")->ArgName("json")->Arg(0)->Arg(1)->UseRealTime();

// What spdlog's worker thread does per record: format and hand to the sink.
void BM_Spdlog_Flush(benchmark::State& state) {
  Scratch scratch;
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_st>((scratch.dir / "spd.log").string(),
                                                                      kRotateBytes, 2);
  sink->set_pattern(spdlog_pattern(state.range(0) != 0));
  spdlog::details::log_msg msg(spdlog::source_loc{}, "bench", spdlog::level::info, kMessage);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) sink->log(msg);
    sink->flush();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Spdlog_Flush)->Name("log_flush_batch/anchor")->ArgName("json")->Arg(0)->Arg(1)->UseRealTime();

// --- end to end -----------------------------------------------------------

constexpr int kRecords = 200000;

void BM_Zorv_EndToEnd(benchmark::State& state) {
  Scratch scratch;
  for (auto _ : state) {
    auto logger = zorv::Logger::create(zorv_config(state.range(0) != 0), zorv::FileSystem(scratch.dir));
    for (int i = 0; i < kRecords; ++i) logger->info("app", kMessage);
    logger.reset();  // writes what is queued and joins the flusher
    state.PauseTiming();
    sfs::remove_all(scratch.dir / ".zor");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Zorv_EndToEnd)->Name("log_end_to_end/zorv")->ArgName("json")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Spdlog_EndToEnd(benchmark::State& state) {
  Scratch scratch;
  for (auto _ : state) {
    auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
    auto logger = std::make_shared<spdlog::async_logger>("bench", spdlog_sink(scratch, state.range(0) != 0), pool,
                                                         spdlog::async_overflow_policy::block);
    for (int i = 0; i < kRecords; ++i) logger->info(kMessage);
    logger.reset();
    pool.reset();  // drains the queue and joins the worker
    state.PauseTiming();
    for (const auto& e : sfs::directory_iterator(scratch.dir)) sfs::remove(e.path());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Spdlog_EndToEnd)->Name("log_end_to_end/anchor")->ArgName("json")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
