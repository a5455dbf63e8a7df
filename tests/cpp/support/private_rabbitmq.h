// A RabbitMQ node of the test's own: its own epmd, AMQP, distribution and
// rabbitmqctl ports on 127.0.0.1, its own cookie, data and a user with a
// random password in a temporary directory, so that a test may stop and
// start the broker (stop_app/start_app) without touching the shared one.
// Every process it starts (epmd, the node and whatever the node starts, each
// rabbitmqctl) is ended and reaped when the object goes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.h"
#include "support/temp_dir.h"

namespace zorv::testing {

inline constexpr const char* kRabbitBin = "/usr/lib/rabbitmq/bin";

class PrivateRabbitMQ {
 public:
  // Starts epmd and the node; ready() tells whether the node took AMQP
  // connections within `boot_limit`.
  explicit PrivateRabbitMQ(std::chrono::seconds boot_limit = std::chrono::seconds(120)) {
    const auto ports = free_loopback_ports(4);
    amqp_port_ = ports[0];
    dist_port_ = ports[1];
    epmd_port_ = ports[2];
    ctl_port_ = ports[3];
    node_ = "zorvtest" + std::to_string(amqp_port_) + "@localhost";
    password_ = random_hex(16);
    write_files();
    epmd_pid_ = spawn({"epmd", "-port", std::to_string(epmd_port_), "-address", "127.0.0.1"}, "epmd.log");
    for (int i = 0; i < 100 && !port_open(epmd_port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    node_pid_ = spawn({std::string(kRabbitBin) + "/rabbitmq-server"}, "node.log");
    ready_ = wait_open(boot_limit);
  }
  ~PrivateRabbitMQ() {
    end(node_pid_);
    end(epmd_pid_);
  }
  PrivateRabbitMQ(const PrivateRabbitMQ&) = delete;
  PrivateRabbitMQ& operator=(const PrivateRabbitMQ&) = delete;

  static bool available() { return ::access((std::string(kRabbitBin) + "/rabbitmq-server").c_str(), X_OK) == 0; }

  bool ready() const { return ready_; }
  std::string url() const {
    return "amqp://zorv:" + password_ + "@127.0.0.1:" + std::to_string(amqp_port_) + "/%2f";
  }

  // rabbitmqctl stop_app: the broker closes every connection and stops
  // listening; the node (and its data) stays.
  bool stop_app() { return ctl("stop_app") && !port_open(amqp_port_); }
  // rabbitmqctl start_app, then waits until AMQP connections are taken.
  bool start_app(std::chrono::seconds limit = std::chrono::seconds(120)) { return ctl("start_app") && wait_open(limit); }

 private:
  static bool port_open(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  static std::string random_hex(std::size_t bytes) {
    std::random_device rd;
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>(rd() & 0xFF));
      out += b;
    }
    return out;
  }

  bool wait_open(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (port_open(amqp_port_)) return true;
      if (::waitpid(node_pid_, nullptr, WNOHANG) == node_pid_) {
        node_pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  void write_files() {
    const std::string d = dir_.path().string();
    for (const char* sub : {"home", "mnesia", "log"}) std::filesystem::create_directories(dir_ / sub);
    const std::string cookie = dir_.write("home/.erlang.cookie", random_hex(16));
    ::chmod(cookie.c_str(), 0400);
    const std::string loopback = "'-kernel inet_dist_use_interface {127,0,0,1}'";
    dir_.write("rabbitmq-env.conf",
               "NODENAME=" + node_ + "\nNODE_IP_ADDRESS=127.0.0.1\nNODE_PORT=" + std::to_string(amqp_port_) +
                   "\nDIST_PORT=" + std::to_string(dist_port_) + "\nERL_EPMD_PORT=" + std::to_string(epmd_port_) +
                   "\nMNESIA_BASE=" + d + "/mnesia\nLOG_BASE=" + d + "/log\nPID_FILE=" + d +
                   "/rabbitmq.pid\nCONFIG_FILE=" + d + "/rabbitmq.conf\nENABLED_PLUGINS_FILE=" + d +
                   "/enabled_plugins\nSERVER_ADDITIONAL_ERL_ARGS=" + loopback + "\nCTL_ERL_ARGS=" + loopback +
                   "\nCTL_DIST_PORT_MIN=" + std::to_string(ctl_port_) +
                   "\nCTL_DIST_PORT_MAX=" + std::to_string(ctl_port_) + "\n");
    dir_.write("enabled_plugins", "[].\n");
    const std::string conf = dir_.write("rabbitmq.conf", "listeners.tcp.1 = 127.0.0.1:" + std::to_string(amqp_port_) +
                                                             "\ndefault_user = zorv\ndefault_pass = " + password_ +
                                                             "\nlog.console = false\n");
    ::chmod(conf.c_str(), 0600);
  }

  // Starts a process in a process group of its own (so that ending the group
  // ends what it started) with the node's environment.
  pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    const std::string home = (dir_ / "home").string();
    const std::string env_file = (dir_ / "rabbitmq-env.conf").string();
    const std::string log_path = (dir_ / log).string();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("RABBITMQ_CONF_ENV_FILE", env_file.c_str(), 1);
      ::setenv("ERL_EPMD_PORT", std::to_string(epmd_port_).c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (pid > 0) ::setpgid(pid, pid);
    return pid;
  }

  // Runs rabbitmqctl against the node, ended after two minutes at most.
  bool ctl(const char* command) {
    pid_t pid = spawn({std::string(kRabbitBin) + "/rabbitmqctl", "-q", "-n", node_, command}, "ctl.log");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > deadline) {
        end(pid);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid, SIGKILL);  // anything it left behind
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  static void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  TempDir dir_;
  std::uint16_t amqp_port_ = 0, dist_port_ = 0, epmd_port_ = 0, ctl_port_ = 0;
  std::string node_;
  std::string password_;
  pid_t epmd_pid_ = -1;
  pid_t node_pid_ = -1;
  bool ready_ = false;
};

}  // namespace zorv::testing
