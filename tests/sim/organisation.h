// An organisation of installations for the simulation. Each host of a
// NetnsLab is one installation with its own HOME (application data,
// repository, data folder), joined to one organisation key under the
// machine name 100 + host, running a real `stowbox-cli run`. Spare hosts
// keep their link down (a machine not yet on the LAN) until they join.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/sim/neighbour_room.h"
#include "tests/src/lan/netns_lab.h"

namespace backup::test {

struct CliResult {
    int status = -1;
    std::string output;
};

// Polls `done` every 200 ms; the seconds it took, or nothing once `limit` passed.
std::optional<double> seconds_until(const std::function<bool()>& done,
                                    std::chrono::seconds limit);

class Organisation {
  public:
    // `cli` is the stowbox-cli program; `folder` holds every host's HOME.
    Organisation(std::string cli, std::string folder, int hosts);
    ~Organisation();

    int hosts() const { return lab_.hosts(); }
    const NetnsLab& lab() const { return lab_; }
    std::string home(int h) const;
    std::string data(int h) const;  // what its backup task keeps
    static std::string machine(int h) { return std::to_string(100 + h); }

    // Joins the hosts to the organisation, makes each one's repository and
    // data folder and plugs it into the LAN; in parallel.
    void prepare(const std::vector<int>& hosts);
    void set_link(int h, bool up);

    void start_service(int h);
    void kill_service(int h);
    pid_t service_pid(int h) const;

    // One command of host h, with its exit status and output.
    CliResult cli(int h, std::vector<std::string> words);
    // The same command on several hosts, `at_once` at a time; results in host order.
    std::vector<CliResult> cli_each(const std::vector<int>& hosts,
                                    const std::function<std::vector<std::string>(int)>& words,
                                    size_t at_once = 8);

    // The machines host h's service lists in its peer file.
    std::set<std::string> heard_by(int h) const;
    std::string service_log(int h) const;
    // Every service log with a heading per host, for failure messages.
    std::string service_logs(const std::vector<int>& hosts) const;

  private:
    std::vector<std::string> command(int h, std::vector<std::string> words) const;
    std::string next_log();

    const std::string cli_;
    const std::string folder_;
    NetnsLab lab_;
    NeighbourRoom neighbours_;  // while the lab (and its machine-wide lock) is held
    std::vector<std::unique_ptr<LabProcess>> services_;
    int commands_ = 0;
};

// Every element of 0..count-1 but those in `leave_out`.
std::vector<int> host_range(int count, const std::set<int>& leave_out = {});

}  // namespace backup::test
