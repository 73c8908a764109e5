// A small LAN for tests: one network namespace per host, each with a veth
// link to a bridge that lives in a namespace of its own, hosts at
// 192.168.77.10, .11, ... /24. Nothing is added to the machine's own
// namespace, so datagrams sent inside never reach a real network. Every
// namespace the lab made is deleted when it goes (also when a test fails);
// those left by a run that was killed are deleted by the next lab. One lab
// exists at a time on the machine (others wait): `ip netns` set-up steps
// of concurrent labs were seen to leave hosts that cannot reach each other.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace backup::test {

// A program started inside a host of the lab; killed and reaped when it goes.
class LabProcess {
  public:
    explicit LabProcess(pid_t pid) : pid_(pid) {}
    LabProcess(LabProcess&& other) noexcept : pid_(other.pid_), status_(other.status_) {
        other.pid_ = -1;
    }
    LabProcess& operator=(LabProcess&&) = delete;
    ~LabProcess();

    // The exit code, or -1 when it did not end within `limit` or was killed.
    int wait(std::chrono::milliseconds limit);
    // -1 once reaped.
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_;
    int status_ = -1;
};

class NetnsLab {
  public:
    // Empty when a lab can be made here; otherwise why not (for GTEST_SKIP).
    static std::string unavailable_reason();

    // Makes `hosts` hosts; raises std::runtime_error (after removing what it
    // made) when a step fails.
    explicit NetnsLab(int hosts);
    ~NetnsLab();
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    int hosts() const { return static_cast<int>(host_names_.size()); }
    static std::string address_of(int host);  // "192.168.77.<10 + host>"
    const std::string& namespace_of(int host) const { return host_names_.at(host); }
    // The bridge's namespace, and the bridge port there that carries a
    // host's frames (its receive counters are what the host sent).
    const std::string& switch_namespace() const { return switch_name_; }
    static std::string switch_port_of(int host) { return "p" + std::to_string(host); }

    // Runs argv inside the host's namespace, output and errors to `log`.
    LabProcess start(int host, const std::vector<std::string>& argv, const std::string& log) const;

  private:
    void build(int hosts);
    void add_host(int host);
    void remove_all() noexcept;

    // Held for the lab's whole life; closed after the namespaces are gone.
    struct MachineLock {
        MachineLock();
        ~MachineLock();
        MachineLock(const MachineLock&) = delete;
        MachineLock& operator=(const MachineLock&) = delete;
        int fd;
    };

    MachineLock lock_;
    std::string prefix_;
    std::string switch_name_;
    std::vector<std::string> host_names_;
    std::vector<std::string> made_;  // namespaces to delete, in making order
};

}  // namespace backup::test
