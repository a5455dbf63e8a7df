/*
 * Tests the host probe at two levels. The parse tests pass tool output as text to the parse
 * functions, which build devices from it without running a program. The HostProbe tests run
 * discover_system_devices() against fake wmic and nvidia-smi programs placed first on PATH, with
 * files in a data directory deciding what a fake prints and how it misbehaves. They change
 * environment variables of the whole process, so they must not run in parallel with other tests in
 * the same process.
 */
#include "zorv/device/host_probe.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"
#include "zorv/device/controller.h"

namespace zorv::device {
namespace {

std::vector<std::string> names(const std::vector<ProbedDevice>& found) {
  std::vector<std::string> out;
  for (const auto& p : found) out.push_back(p.device.name());
  return out;
}

TEST(HostProbeParse, Processors) {
  struct Case {
    const char* what;
    const char* output;
    std::vector<std::string> expected;
  };
  // Counts are added up into one device: two sockets with 4 cores and 8 threads give 8 and 16. A
  // Name line is needed for there to be a device at all. A key must start its line, and a value
  // that is negative, empty or not a number adds 0.
  const Case cases[] = {
      {"two sockets", "Name=A\r\nNumberOfCores=4\r\nNumberOfLogicalProcessors=8\r\n\r\nName=B\r\nNumberOfCores=4\r\n"
                      "NumberOfLogicalProcessors=8\r\n",
       {"CPU-8-cores-16-threads"}},
      {"\\r\\r\\n line ends", "Name=A\r\r\nNumberOfCores=2\r\r\nNumberOfLogicalProcessors=4\r\r\n", {"CPU-2-cores-4-threads"}},
      {"no Name line", "NumberOfCores=4\nNumberOfLogicalProcessors=8\n", {}},
      {"plus sign counts", "Name=A\nNumberOfCores=+4\n", {"CPU-4-cores-0-threads"}},
      {"bad numbers count nothing", "Name=A\nNumberOfCores=-4\nNumberOfCores=four\nNumberOfCores=\n", {"CPU-0-cores-0-threads"}},
      {"leading space is no key", "Name=A\n NumberOfCores=4\n", {"CPU-0-cores-0-threads"}},
      {"invalid UTF-8", "Name=\xff\xfe\nNumberOfCores=1\n", {"CPU-1-cores-0-threads"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(parse_cpu_output(c.output)), c.expected) << c.what;
  auto cpu = parse_cpu_output("Name=A\nNumberOfCores=8\n");
  ASSERT_EQ(cpu.size(), 1u);
  EXPECT_EQ(*cpu[0].device.capabilities().compute_units, 8u);
  // Memory is set to 0 here, not left unset.
  EXPECT_EQ(*cpu[0].device.capabilities().memory_gb, 0.0);
  EXPECT_EQ(cpu[0].location, "System Hardware");
}

TEST(HostProbeParse, GraphicsCards) {
  // The number in the name is the position of the line, counted from 1 with skipped lines
  // included, so Card B on the third line becomes GPU-3.
  auto gpus = parse_gpu_output("Card A, 10240 MiB\nnot a card\nCard B, 8 GiB\nCard C, 8192\n");
  EXPECT_EQ(names(gpus), (std::vector<std::string>{"GPU-1-Card A", "GPU-3-Card B", "GPU-4-Card C"}));
  // Sizes are read as MiB: 10240 / 1024 = 10, and the bare 8192 gives 8. A size in GiB is not
  // converted; that card is kept with 0.
  EXPECT_EQ(*gpus[0].device.capabilities().memory_gb, 10.0);
  EXPECT_EQ(*gpus[1].device.capabilities().memory_gb, 0.0);
  EXPECT_EQ(*gpus[2].device.capabilities().memory_gb, 8.0);
  EXPECT_EQ(*gpus[0].device.capabilities().compute_units, 1000u);
  EXPECT_EQ(names(parse_gpu_output("\nCard X, 1024 MiB\n")), (std::vector<std::string>{"GPU-2-Card X"}));
}

TEST(HostProbeParse, Memory) {
  // Two modules of 8 * 2^30 bytes add up to 16 GB. The bandwidth is 3200 * 8 / 1000 = 25.6 and is
  // not doubled for the second module.
  auto mem = parse_memory_output("Capacity=8589934592\r\nSpeed=3200\r\n\r\nCapacity=8589934592\r\nSpeed=3200\r\n");
  ASSERT_EQ(names(mem), (std::vector<std::string>{"Memory-16GB-total"}));
  EXPECT_EQ(*mem[0].device.capabilities().memory_gb, 16.0);
  EXPECT_EQ(*mem[0].device.capabilities().bandwidth_gbps, 25.6);
  // Without a Capacity line there is no device, whereas a capacity of 0 still makes one.
  EXPECT_EQ(names(parse_memory_output("Speed=3200\n")), std::vector<std::string>{});
  EXPECT_EQ(names(parse_memory_output("Capacity=0\n")), (std::vector<std::string>{"Memory-0GB-total"}));
  // 1610612736 bytes is 1.5 GB, which the name shows rounded to 2.
  EXPECT_EQ(names(parse_memory_output("Capacity=1610612736\n")), (std::vector<std::string>{"Memory-2GB-total"}));
}

TEST(HostProbeParse, Disks) {
  // Disk B has an empty size and is left out. For Disk A, 500107862016 / 2^30 is about 465.76.
  auto disks = parse_disk_output("Model=Disk A\nSize=500107862016\nModel=Disk B\nSize=\n");
  ASSERT_EQ(names(disks), (std::vector<std::string>{"Storage-1-Disk A"}));
  EXPECT_NEAR(*disks[0].device.capabilities().storage_gb, 465.7617, 1e-4);
  EXPECT_EQ(names(parse_disk_output("Model=\nSize=1073741824\n")), (std::vector<std::string>{"Storage-1-"}));
  // A size belongs to the model before it, so one that comes first is ignored and a model with no
  // size after it makes no disk.
  EXPECT_EQ(names(parse_disk_output("Size=1\nModel=Last")), std::vector<std::string>{});
  // The blank line ends the entry, so A does not get the size that follows. A still uses up number
  // 1, which makes B number 2.
  EXPECT_EQ(names(parse_disk_output("Model=A\n\nSize=1\nModel=B\nSize=1")), (std::vector<std::string>{"Storage-2-B"}));
}

TEST(HostProbeParse, NetworkAdapters) {
  auto nics = parse_network_output("Name=Ethernet\r\nSpeed=1000000000\r\n");
  ASSERT_EQ(names(nics), (std::vector<std::string>{"Network-1-Ethernet"}));
  EXPECT_EQ(*nics[0].device.capabilities().bandwidth_gbps, 1.0);
  // A has no usable speed and is left out, yet it keeps its number.
  EXPECT_EQ(names(parse_network_output("Name=A\nSpeed=\nName=B\nSpeed=100\n")), (std::vector<std::string>{"Network-2-B"}));
  // An adapter without a Speed line of its own does not take the next adapter's.
  EXPECT_EQ(names(parse_network_output("Name=A\nName=B\nSpeed=100\n")), (std::vector<std::string>{"Network-2-B"}));
}

// A directory with fake wmic and nvidia-smi first on PATH for one test.
class FakeTools {
 public:
  FakeTools() : old_path_(getenv("PATH") ? getenv("PATH") : "") {
    for (const char* tool : {"wmic", "nvidia-smi"})
      std::filesystem::create_symlink(std::string(ZORV_SOURCE_DIR) + "/tests/support/fake-host-tool", bin_ / tool);
    // The old PATH stays behind the fake directory, so the fakes win over real tools while other
    // programs can still be found.
    setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
    setenv("ZORV_FAKE_TOOL_DIR", data_.path().c_str(), 1);
  }
  // Runs before the members are destroyed, so PATH no longer names the temporary directory when
  // that goes away.
  ~FakeTools() {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("ZORV_FAKE_TOOL_DIR");
  }
  void set(const std::string& key, const std::string& file, std::string_view content) {
    data_.write(key + "." + file, content);
  }
  void remove_tool(const char* tool) { std::filesystem::remove(bin_ / tool); }
  // The pids the tools wrote to <key>.<file>, one a line.
  std::vector<pid_t> pids(const std::string& key, const std::string& file) const {
    std::vector<pid_t> out;
    // If the tool did not get as far as writing its file, the first read fails and the list stays
    // empty.
    std::ifstream in(data_.path(key + "." + file));
    for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
  }
  void standard_host() {
    set("wmic-cpu", "out", "Name=A\r\nNumberOfCores=4\r\nNumberOfLogicalProcessors=8\r\n");
    set("nvidia-smi", "out", "Card A, 10240 MiB\n");
    set("wmic-memorychip", "out", "Capacity=8589934592\r\n");
    set("wmic-diskdrive", "out", "Model=Disk A\r\nSize=500107862016\r\n");
    set("wmic-nic", "out", "Name=Ethernet\r\nSpeed=1000000000\r\n");
  }

 private:
  testing::TempDir bin_, data_;
  std::string old_path_;
};

// Tool limits for a run where no tool hangs: the time limit is far beyond
// what a fake tool takes even on a loaded machine, so every tool finishes.
DeviceEnvironment patient_tools() {
  DeviceEnvironment env;
  env.tools.timeout = std::chrono::seconds(60);
  env.tools.max_output_bytes = 1 << 20;
  // Twice the limit of a single tool, so one slow tool does not use up the time of the whole
  // probe.
  env.probe_deadline = std::chrono::seconds(120);
  return env;
}

// The same with a time limit a hung tool is cut off at; the tools that do
// not hang still finish well within it.
DeviceEnvironment hang_limited_tools() {
  DeviceEnvironment env = patient_tools();
  env.tools.timeout = std::chrono::seconds(2);
  return env;
}

std::vector<std::string> registered(const DeviceController& c) {
  std::vector<std::string> out;
  for (const auto& d : c.collect_devices()) out.push_back(d.name());
  // Sorted so that the tests do not depend on the order of the listing; expected lists must be
  // written in sorted order.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(HostProbe, RegistersEveryKindAndRefreshesOnASecondRun) {
  FakeTools tools;
  tools.standard_host();
  DeviceController c(patient_tools());
  ASSERT_TRUE(discover_system_devices(c, {}));
  const std::vector<std::string> expected = {"CPU-4-cores-8-threads", "GPU-1-Card A", "Memory-8GB-total",
                                             "Network-1-Ethernet", "Storage-1-Disk A"};
  EXPECT_EQ(registered(c), expected);
  DeviceControlConfig off;
  off.enable_cpu_discovery = off.enable_gpu_discovery = off.enable_memory_discovery = false;
  ASSERT_TRUE(discover_system_devices(c, off));  // the switches are not read
  EXPECT_EQ(registered(c), expected);
  // Checked besides the names, because a listing skips locked devices. A second run that added
  // instead of refreshing would give 10.
  EXPECT_EQ(c.device_count(), 5u);
}

TEST(HostProbe, FailingSteps) {
  FakeTools tools;
  tools.standard_host();
  tools.set("wmic-diskdrive", "rc", "1");          // output of a failed tool is ignored
  tools.set("wmic-nic", "flood", "");              // cut at the output cap
  tools.remove_tool("nvidia-smi");                 // no graphics cards, no error
  DeviceController c(patient_tools());
  ASSERT_TRUE(discover_system_devices(c, {}));
  // A failed, a flooding and a missing tool each cost their own kind of device, and the probe as a
  // whole still succeeds.
  EXPECT_EQ(registered(c), (std::vector<std::string>{"CPU-4-cores-8-threads", "Memory-8GB-total"}));

  tools.set("wmic-memorychip", "hang", "");        // cut off at the time limit
  DeviceController cut(hang_limited_tools());
  ASSERT_TRUE(discover_system_devices(cut, {}));
  // The failures set up earlier still apply, and memory is now gone as well. A new controller is
  // used so that devices from the first run do not show.
  EXPECT_EQ(registered(cut), (std::vector<std::string>{"CPU-4-cores-8-threads"}));

  // A missing wmic is an error, unlike a missing nvidia-smi. The CPU query reports it, and nothing
  // is registered.
  tools.remove_tool("wmic");
  DeviceController none(patient_tools());
  auto r = discover_system_devices(none, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Device error: Failed to query CPU info: No such file or directory (os error 2)");
  EXPECT_EQ(none.device_count(), 0u);
}

// Gone, or a zombie waiting for init: no longer running. Waits a little,
// since a killed process takes a moment to die.
bool ended(pid_t pid) {
  // Looks up to 500 times, 10 ms apart, so it gives up after about 5 seconds.
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    // The state letter comes after the command name in parentheses. That name may itself hold
    // spaces or a ')', hence the search from the end: in "12 (sh) Z 1" the letter is two places
    // after the last ')'.
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    ::usleep(10'000);
  }
  return false;
}

// One key per query the probe makes. wmic serves four of them, so its keys also name what is asked
// for.
const char* const kToolKeys[] = {"wmic-cpu", "nvidia-smi", "wmic-memorychip", "wmic-diskdrive", "wmic-nic"};

TEST(HostProbe, OneDeadlineForEveryToolAndWhatTheyStarted) {
  FakeTools tools;
  tools.standard_host();
  for (const char* key : kToolKeys) tools.set(key, "spawn", "");  // each hangs, with a child of its own
  DeviceEnvironment env = patient_tools();
  // A single tool could still take 60 seconds, so it is this limit on the whole probe that ends
  // the run.
  env.probe_deadline = std::chrono::seconds(1);
  DeviceController c(env);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(discover_system_devices(c, {}));
  // Five tools waiting out their own 60 seconds would take 300; 20 leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(registered(c), std::vector<std::string>{});
  std::vector<pid_t> children = tools.pids("wmic-cpu", "child");
  // Makes sure that at least one child was started, or the loop below could pass without checking
  // a process. Later tools may not have run before the deadline, so their lists may be empty.
  ASSERT_EQ(children.size(), 1u);
  for (const char* key : kToolKeys) {
    for (pid_t child : tools.pids(key, "child")) {
      EXPECT_TRUE(ended(child)) << key;
      // Cleans up after a failed expectation, so that no hanging process outlives the test.
      if (!ended(child)) ::kill(child, SIGKILL);
    }
  }
}

TEST(HostProbe, ToolsThatExitLeavingAChildAreRead) {
  FakeTools tools;
  tools.standard_host();
  for (const char* key : kToolKeys) tools.set(key, "leave", "");  // the child keeps the output open
  DeviceController c(patient_tools());
  ASSERT_TRUE(discover_system_devices(c, {}));
  // The output is used although the child still holds it open, so the probe must not wait for the
  // end of the stream once the tool has exited.
  EXPECT_EQ(registered(c), (std::vector<std::string>{"CPU-4-cores-8-threads", "GPU-1-Card A", "Memory-8GB-total",
                                                     "Network-1-Ethernet", "Storage-1-Disk A"}));
  for (const char* key : kToolKeys) {
    const std::vector<pid_t> children = tools.pids(key, "child");
    // No deadline cuts this run short, so each tool must have run and left exactly one child.
    ASSERT_EQ(children.size(), 1u) << key;
    // The child is ended too, even though its tool exited normally.
    EXPECT_TRUE(ended(children[0])) << key;
    if (!ended(children[0])) ::kill(children[0], SIGKILL);
  }
}

}  // namespace
}  // namespace zorv::device
