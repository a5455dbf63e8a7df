/*
 * Turns the text of /proc and the results of statvfs into processor, memory, disk and network
 * figures. Stateless free functions do most of the parsing, and LinuxSystemInfo keeps their
 * results between calls. Its constructor fixes the listed items; refresh looks the same ones up
 * again by index, mount point or name. Processor usage needs two samples, so refresh moves the
 * current one to previous before storing the new one, and cpu_usage compares the pair.
 */
#include "zorv/observability/system_info.h"

#include <sys/statvfs.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace zorv::observability {

namespace {

struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// Share of the elapsed ticks spent busy, in percent. From busy 150, total 1000 to busy 200, total
// 1200, dt is 200 and db is 50, giving 25. Equal totals give 0 instead of a division by zero.
float usage_between(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) return 0.0f;
  std::uint64_t dt = after.total - before.total;
  // The kernel's iowait can decrease, so busy may fall or grow by more than total does. These two
  // guards stop the unsigned difference from wrapping and cap the result at 100.
  std::uint64_t db = after.busy >= before.busy ? after.busy - before.busy : 0;
  if (db > dt) db = dt;
  return static_cast<float>(100.0 * static_cast<double>(db) / static_cast<double>(dt));
}

// "cpu" -> -1, "cpuN" -> N, anything else -> -2.
int cpu_index(std::string_view label) {
  if (label.substr(0, 3) != "cpu") return -2;
  if (label.size() == 3) return -1;
  int n = 0;
  for (char c : label.substr(3)) {
    if (c < '0' || c > '9') return -2;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Times of the whole machine and of each processor, keyed by index (-1 = all).
std::unordered_map<int, CpuTimes> read_cpu_times(std::vector<int>* order) {
  std::unordered_map<int, CpuTimes> out;
  std::ifstream in("/proc/stat");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string label;
    ls >> label;
    int idx = cpu_index(label);
    if (idx == -2) continue;
    // user nice system idle iowait irq softirq steal (guest time is inside user)
    std::uint64_t v[8] = {};
    // Stopping after eight columns keeps guest time from being counted twice. A column the line
    // lacks stays 0.
    for (auto& x : v) ls >> x;
    CpuTimes t;
    for (auto x : v) t.total += x;
    // Idle and iowait are not busy: user 100, system 50, idle 800 and iowait 50 give total 1000
    // and busy 150.
    t.busy = t.total - v[3] - v[4];
    out[idx] = t;
    if (order && idx >= 0) order->push_back(idx);
  }
  return out;
}

// The kernel writes a space in a mount field as \040, which becomes 0*64 + 4*8 + 0 = 32 here. A
// backslash not followed by three octal digits is copied as it stands.
std::string unescape_mount_field(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char a = s[i + 1], b = s[i + 2], c = s[i + 3];
      if (a >= '0' && a <= '7' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
        out += static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// A type that needs no block device follows the word nodev; other types stand alone and leave
// second empty. If the file cannot be read, the set is empty and list_disks filters nothing by
// type.
std::set<std::string> virtual_filesystem_types() {
  std::set<std::string> out;
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string first, second;
    ls >> first >> second;
    if (first == "nodev" && !second.empty()) out.insert(second);
  }
  return out;
}

// On failure d is left untouched, so refresh keeps a disk's last figures. f_bavail leaves out
// blocks reserved for privileged users, so capacity minus available includes them.
bool read_space(const std::string& mount_point, DiskSpace& d) {
  struct statvfs st {};
  if (::statvfs(mount_point.c_str(), &st) != 0) return false;
  d.capacity_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
  d.available_bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

std::vector<DiskSpace> list_disks() {
  std::vector<DiskSpace> out;
  const std::set<std::string> virtual_types = virtual_filesystem_types();
  std::set<std::string> seen;
  std::ifstream in("/proc/self/mounts");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string device, mount_point, type;
    ls >> device >> mount_point >> type;
    if (mount_point.empty()) continue;
    // Memory-backed and kernel filesystems are not disks; an overlay is the
    // root of a container and counts.
    if (type != "overlay" && virtual_types.contains(type)) continue;
    // Unescaping must follow the split on whitespace, or a mount point containing a space would
    // break into two fields.
    mount_point = unescape_mount_field(mount_point);
    if (!seen.insert(mount_point).second) continue;
    DiskSpace d;
    d.mount_point = mount_point;
    if (!read_space(mount_point, d) || d.capacity_bytes == 0) continue;
    out.push_back(std::move(d));
  }
  return out;
}

std::unordered_map<std::string, InterfaceCounters> read_net_dev(std::vector<std::string>* order) {
  std::unordered_map<std::string, InterfaceCounters> out;
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name.empty()) continue;
    std::istringstream ls(line.substr(colon + 1));
    std::uint64_t f[10] = {};
    for (auto& x : f) ls >> x;
    InterfaceCounters c;
    c.name = name;
    c.received_bytes = f[0];
    c.received_packets = f[1];
    // The receive side fills eight columns, so the transmit side starts at index 8.
    c.transmitted_bytes = f[8];
    c.transmitted_packets = f[9];
    if (order) order->push_back(name);
    out[name] = c;
  }
  return out;
}

class LinuxSystemInfo final : public SystemInfoSource {
 public:
  LinuxSystemInfo() {
    auto times = read_cpu_times(&cpu_order_);
    // A missing summary line yields zeros here. Previous and current start equal, so usage is 0
    // until the first refresh.
    prev_total_ = cur_total_ = times[-1];
    for (int idx : cpu_order_) {
      prev_cores_.push_back(times[idx]);
      cur_cores_.push_back(times[idx]);
    }
    disks_ = list_disks();
    auto counters = read_net_dev(&if_order_);
    for (const auto& name : if_order_) interfaces_.push_back(counters[name]);
    read_memory();
  }

  void refresh() override {
    auto times = read_cpu_times(nullptr);
    // The shift happens even if the new read finds nothing; the samples are then equal and usage
    // reads 0.
    prev_total_ = cur_total_;
    if (auto it = times.find(-1); it != times.end()) cur_total_ = it->second;
    for (std::size_t i = 0; i < cpu_order_.size(); ++i) {
      prev_cores_[i] = cur_cores_[i];
      if (auto it = times.find(cpu_order_[i]); it != times.end()) cur_cores_[i] = it->second;
    }
    read_memory();
    for (auto& d : disks_) read_space(d.mount_point, d);
    auto counters = read_net_dev(nullptr);
    for (auto& c : interfaces_) {
      if (auto it = counters.find(c.name); it != counters.end()) c = it->second;
    }
  }

  CpuUsage cpu_usage() const override {
    CpuUsage u;
    u.total_percent = usage_between(prev_total_, cur_total_);
    for (std::size_t i = 0; i < cur_cores_.size(); ++i)
      u.per_core_percent.push_back(usage_between(prev_cores_[i], cur_cores_[i]));
    return u;
  }
  MemoryFigures memory() const override { return memory_; }
  std::vector<DiskSpace> disks() const override { return disks_; }
  std::vector<InterfaceCounters> interfaces() const override { return interfaces_; }

 private:
  void read_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key, unit;
    std::uint64_t value = 0;
    std::uint64_t swap_free = 0;
    bool have_swap_free = false;
    // Starting from the stored figures lets a missing line keep its last value.
    MemoryFigures m = memory_;
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ls(line);
      if (!(ls >> key >> value)) continue;
      const std::uint64_t bytes = value * 1024;
      if (key == "MemTotal:") m.total_bytes = bytes;
      else if (key == "MemAvailable:") m.available_bytes = bytes;
      else if (key == "SwapTotal:") m.swap_total_bytes = bytes;
      else if (key == "SwapFree:") {
        swap_free = bytes;
        have_swap_free = true;
      }
    }
    // Computed after the loop, so the order of the swap lines does not matter. Without the flag, a
    // missing SwapFree would count as 0 and show all swap as used.
    if (have_swap_free)
      m.swap_used_bytes = m.swap_total_bytes >= swap_free ? m.swap_total_bytes - swap_free : 0;
    memory_ = m;
  }

  // Index i here matches index i of prev_cores_ and cur_cores_.
  std::vector<int> cpu_order_;
  CpuTimes prev_total_, cur_total_;
  std::vector<CpuTimes> prev_cores_, cur_cores_;
  MemoryFigures memory_;
  std::vector<DiskSpace> disks_;
  std::vector<std::string> if_order_;
  std::vector<InterfaceCounters> interfaces_;
};

}  // namespace

std::unique_ptr<SystemInfoSource> make_linux_system_info() { return std::make_unique<LinuxSystemInfo>(); }

}  // namespace zorv::observability
