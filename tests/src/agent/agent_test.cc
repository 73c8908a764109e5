// The agent: one per application-data folder, its tasks and their
// followers, and the settings it writes at stop and reads at the next start.
#include "src/agent/agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "src/base/local_time.h"
#include "src/config/installation_identity.h"
#include "src/config/repo_settings.h"
#include "src/config/task_settings.h"
#include "src/lan/lan_switch.h"
#include "src/net/net_server.h"
#include "tests/src/mem_repo.h"
#include "tests/src/task/recording_listener.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

class AgentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!has_installation_identity())
            set_installation_identity(
                {rtl::U8String("test"), rtl::U8String("100000001"), test::test_installation_key()});
        setenv("STOWBOX_HOME", home.path().c_str(), 1);
        ASSERT_TRUE(set_lan_setting(false, home.path()));  // no listener on the test host's LAN
    }

    // A backup task of the task file, fixed hourly, that ran a minute ago.
    void add_recent_hourly_task(const std::string& local) {
        TaskSettings settings;
        XmlNode& task = settings.add_task();
        task.set(L"name", rtl::from_utf8(local));
        task.set(L"local", rtl::from_utf8(local));
        task.set(L"interval", L"fixed 3600");
        task.set(L"last_time", local_time_text(now_ticks() - 60 * kTicksPerSecond));
        ASSERT_TRUE(settings.save());
    }

    std::vector<std::string> problems;
    Agent::ProblemSink sink = [this](const std::string& line) { problems.push_back(line); };
    test::TempDir home;
};

TEST_F(AgentTest, ASecondAgentOnTheFolderFailsAtOnceNamingTheHolder) {
    {
        Agent first("front one", sink);
        try {
            Agent second("front two", sink);
            FAIL() << "two agents on one folder";
        } catch (const AgentBusy& e) {
            EXPECT_EQ(e.holder, getpid());
            EXPECT_EQ(e.front, "front one");
            EXPECT_NE(std::string(e.what()).find(std::to_string(getpid())), std::string::npos)
                << e.what();
        }
    }
    Agent after("front three", sink);  // the lock went with the first agent
    EXPECT_EQ(home.read("agent.lock"), std::to_string(getpid()) + "\nfront three\n");
}

// Every follower hears the system tasks' runs; a dropped one hears nothing more.
TEST_F(AgentTest, EveryFollowerHearsEveryTask) {
    add_recent_hourly_task(home.file("data"));
    Agent agent("test", sink);
    test::RecordingListener first, second, dropped;
    const Following first_following = agent.follow(first);
    const Following second_following = agent.follow(second);
    agent.follow(dropped).clear();
    agent.start();
    EXPECT_EQ(agent.backup_task_count(), 1u);
    EXPECT_EQ(agent.scheduled_task_count(), 1u);
    // clean runs (it never ran), compress runs (manual), the backup is Scheduled.
    for (test::RecordingListener* listener : {&first, &second}) {
        ASSERT_TRUE(listener->wait_for(Task::Running, 2));
        ASSERT_TRUE(listener->wait_for(Task::Scheduled, 2));
        ASSERT_TRUE(listener->wait_for(Task::Idle, 1));
    }
    agent.stop();
    EXPECT_TRUE(dropped.posted_states().empty());
}

// What one agent writes when it stops, the next reads when it starts: the
// clean task, having run, is only scheduled again, and the task file keeps
// its task.
TEST_F(AgentTest, TheNextAgentReadsWhatTheLastOneWrote) {
    add_recent_hourly_task(home.file("data"));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Agent agent("test", sink);
        test::RecordingListener listener;
        const Following following = agent.follow(listener);
        agent.start();
        ASSERT_TRUE(listener.wait_for(Task::Scheduled, 2));
        agent.request_stop();
        agent.serve();
        const std::vector<int32_t> states = listener.posted_states();
        const long clean_runs = std::count(states.begin(), states.end(), Task::Running);
        // compress runs at every start; clean only at the first.
        EXPECT_EQ(clean_runs, round == 0 ? 2 : 1);
    }
    const RepoSettings repo_settings;
    const XmlNode* clean = repo_settings.stored_clean();
    ASSERT_NE(clean, nullptr);
    EXPECT_FALSE(clean->get(L"last_time").empty());
    TaskSettings tasks;
    ASSERT_EQ(tasks.tasks().size(), 1u);
    EXPECT_EQ(tasks.tasks()[0]->get(L"interval"), L"fixed 3600");
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// The LAN server listens while the agent runs, on the LAN port, unless the
// LAN is switched off.
TEST_F(AgentTest, TheLanServerListensFromStartToStopWhenTheLanIsOn) {
    {
        Agent off("test", sink);
        off.start();
        EXPECT_EQ(net::net_server_port(), 0) << "switched off by setting";
    }
    uint16_t port = 0;
    {
        boost::asio::io_context io;  // a port that was free a moment ago
        boost::asio::ip::tcp::acceptor probe(
            io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        port = probe.local_endpoint().port();
    }
    setenv("STOWBOX_LAN_PORT", std::to_string(port).c_str(), 1);
    ASSERT_TRUE(set_lan_setting(true, home.path()));
    {
        Agent agent("test", sink, Agent::LanUse::server_only);  // no sweep from this namespace
        EXPECT_EQ(net::net_server_port(), 0) << "nothing listens before start";
        agent.start();
        EXPECT_EQ(net::net_server_port(), port);
        agent.stop();
        EXPECT_EQ(net::net_server_port(), 0);
    }
    unsetenv("STOWBOX_LAN_PORT");
}

}  // namespace
}  // namespace backup
