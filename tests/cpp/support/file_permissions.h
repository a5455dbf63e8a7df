// File permissions bind a test even when it runs as root: the work runs on a
// thread of its own whose effective capabilities lack the two that let root
// read and write past them (capabilities are per thread on Linux).
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <utility>

namespace zorv::testing {

template <class F>
void run_bound_by_file_permissions(F&& fn) {
  std::thread t([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
      ::syscall(SYS_capset, &header, data);
    }
    std::forward<F>(fn)();
  });
  t.join();
}

}  // namespace zorv::testing
