// The agent: one per application-data folder, its tasks and their
// followers, and the settings it writes at stop and reads at the next start.
#include "src/agent/agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "src/base/local_time.h"
#include "src/config/global_settings.h"
#include "src/config/installation_identity.h"
#include "src/config/mail_settings.h"
#include "src/config/repo_settings.h"
#include "src/config/server_settings.h"
#include "src/config/task_settings.h"
#include "src/lan/lan_switch.h"
#include "src/mail/imap_repo.h"
#include "src/net/net_server.h"
#include "src/platform/report.h"
#include "src/repository/repository.h"
#include "src/sync/repo_sync_task.h"
#include "src/task/clean_settings.h"
#include "tests/kit/dovecot_server.h"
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
        ASSERT_EQ(set_lan_setting(false, home.path()), ok);  // no listener on the test host's LAN
    }

    // A backup task of the task file, fixed hourly, that ran a minute ago.
    // A save refused because a serving agent wrote the file meanwhile reads
    // it again and adds once more, as every writer of the file does.
    void add_recent_hourly_task(const std::string& local) {
        Status saved = restart;
        for (int attempt = 0; attempt < 20 && saved == restart; ++attempt) {
            TaskSettings settings;
            XmlNode& task = settings.add_task();
            task.set("name", local);
            task.set("local", local);
            task.set("interval", "fixed 3600");
            task.set("last_time", local_time_text(now_ticks() - 60 * kTicksPerSecond));
            saved = settings.save();
        }
        ASSERT_EQ(saved, ok);
    }

    std::vector<std::string> problems;
    Agent::ProblemSink sink = [this](const std::string& line) { problems.push_back(line); };
    test::TempDir home;
};

// The service's scheduled clean uses the stored keep rules, not only the months.
TEST_F(AgentTest, TheCleanPolicyComesWithTheStoredKeepRules) {
    GlobalSettings global;
    global.set_expire_months(5);
    store_keep_rules(global, {1, 7, 4, 12});
    ASSERT_EQ(global.save(), ok);
    Agent agent("front", sink);
    EXPECT_EQ(agent.clean_policy().get().expire_months, 5u);
    EXPECT_EQ(agent.clean_policy().get().keep, (KeepRules{1, 7, 4, 12}));
    EXPECT_EQ(agent.clean_task().policy.get(), &agent.clean_policy());
}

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

// The agent builds the task file's tasks from the front's table of kinds: a
// table without the backup kind leaves the task out in words naming the
// kind, and the file keeps the element for an agent that knows it.
TEST_F(AgentTest, TheTaskFileIsLoadedThroughTheFrontsTableOfKinds) {
    add_recent_hourly_task(home.file("data"));
    {
        Agent agent("test", sink, nullptr, Agent::LanUse::none, TaskKinds{});
        EXPECT_EQ(agent.backup_task_count(), 0u);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].find("unknown task kind \"task\""), std::string::npos) << problems[0];
        agent.stop();
    }
    Agent agent("test", sink, nullptr, Agent::LanUse::none);
    ASSERT_EQ(agent.backup_task_count(), 1u);
    EXPECT_EQ(agent.backup_tasks()[0]->local, home.file("data"));
}

// Two agents in one process, each on a scheduler of its own (and each on
// its own application-data folder): one stopping leaves the other's tasks
// running and schedulable.
TEST_F(AgentTest, TwoAgentsInOneProcessShareNoScheduler) {
    Scheduler first_loop(Scheduler::Own{});
    Scheduler second_loop(Scheduler::Own{});
    test::TempDir other_home;
    Agent first("one", sink, nullptr, Agent::LanUse::none, stored_task_kinds(), &first_loop);
    setenv("STOWBOX_HOME", other_home.path().c_str(), 1);
    ASSERT_EQ(set_lan_setting(false, other_home.path()), ok);
    Agent second("two", sink, nullptr, Agent::LanUse::none, stored_task_kinds(), &second_loop);
    setenv("STOWBOX_HOME", home.path().c_str(), 1);
    test::RecordingListener first_heard, second_heard;
    const Following first_following = first.follow(first_heard);
    const Following second_following = second.follow(second_heard);
    first.start();
    second.start();
    ASSERT_TRUE(first_heard.wait_for(Task::Scheduled));
    ASSERT_TRUE(second_heard.wait_for(Task::Scheduled));

    first.stop();
    EXPECT_EQ(first.clean_task().state.load(), Task::Idle);
    EXPECT_NE(second.clean_task().state.load(), Task::Idle);
    const std::vector<int32_t> heard = second_heard.posted_states();
    const auto runs = static_cast<int>(std::count(heard.begin(), heard.end(), Task::Running));
    second.clean_task().post_run_now();
    EXPECT_TRUE(second_heard.wait_for(Task::Running, runs + 1));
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
    EXPECT_FALSE(clean->get("last_time").empty());
    TaskSettings tasks;
    ASSERT_EQ(tasks.tasks().size(), 1u);
    EXPECT_EQ(tasks.tasks()[0]->get("interval"), "fixed 3600");
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// The sources of the task file, in its order.
std::vector<std::string> listed_sources() {
    TaskSettings file;
    std::vector<std::string> sources;
    for (const XmlNode* node : file.tasks()) sources.push_back(node->get("local"));
    return sources;
}

// What `stowbox-cli tasks remove` does to the file.
void remove_from_task_file(const std::string& local) {
    TaskSettings file;
    std::vector<XmlNode> kept;
    for (const XmlNode* node : file.tasks())
        if (node->get("local") != local) kept.push_back(*node);
    file.clear_tasks();
    for (XmlNode& node : kept) file.add_task() = std::move(node);
    ASSERT_EQ(file.save(), ok);
}

// Another process's edits of the task file are merged into the agent's
// writes, never written over: a task added there stays and is taken, one
// removed there is let go and not brought back by the agent's own save of
// its tasks' last runs, one changed there takes the new settings.
TEST_F(AgentTest, ItsWritesMergeWithTheTaskFileAsItIsOnDisk) {
    const std::string kept = home.file("kept"), removed = home.file("removed"),
                      changed = home.file("changed"), added = home.file("added");
    for (const std::string& local : {kept, removed, changed}) add_recent_hourly_task(local);
    Agent agent("test", sink);
    std::vector<std::string> heard;
    agent.on_task_list_change([&](const Agent::TaskListChange& change) {
        for (const BackupTask* task : change.removed) heard.push_back("-" + task->local);
        for (const BackupTask* task : change.added) heard.push_back("+" + task->local);
    });
    agent.start();
    ASSERT_EQ(agent.scheduled_task_count(), 3u);
    remove_from_task_file(removed);
    add_recent_hourly_task(added);
    {
        TaskSettings file;
        file.tasks()[1]->set("interval", "fixed 86400");
        ASSERT_EQ(file.save(), ok);
    }
    agent.save_settings();  // as when a task settles
    EXPECT_EQ(listed_sources(), (std::vector{kept, changed, added}));
    EXPECT_EQ(heard,
              (std::vector<std::string>{"-" + changed, "-" + removed, "+" + changed, "+" + added}));
    ASSERT_EQ(agent.backup_task_count(), 3u);
    EXPECT_EQ(agent.backup_tasks()[1]->interval.seconds, 86400u);
    EXPECT_EQ(agent.scheduled_task_count(), 3u);
    remove_from_task_file(kept);
    agent.stop();
    EXPECT_EQ(listed_sources(), (std::vector{changed, added}));
    EXPECT_EQ(TaskSettings().tasks()[0]->get("interval"), "fixed 86400");
    EXPECT_TRUE(problems.empty()) << problems.front();
}

// A run under way is not cut short by a change of its task's settings in
// the file: the file keeps the new settings, and the task takes them once
// the run ended.
TEST_F(AgentTest, SettingsChangedWhileATaskRunsWaitForTheRunsEnd) {
    const std::string folder = home.file("repo");
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::string locator = file_locator(folder);
    const RepoPtr repo = open_repository(locator, false, FolderUse::create);
    set_default_locator(locator);
    const std::string source = home.file("data");
    std::filesystem::create_directories(source);
    home.write("data/a.txt", "a");
    {
        TaskSettings file;
        XmlNode& task = file.add_task();
        task.set("local", source);
        task.set("interval", "fixed 3600");  // never ran: due at once
        ASSERT_EQ(file.save(), ok);
    }
    std::optional<Repository::ExclusiveGuard> held(repo->lock_exclusive());  // the run waits
    {
        Agent agent("test", sink);
        test::RecordingListener listener;
        BackupTask* const running = agent.backup_tasks()[0].get();
        const TaskEvents::Subscription following = running->subscribe(listener);
        agent.start();
        ASSERT_TRUE(listener.wait_for(Task::Running));
        {
            TaskSettings file;
            file.tasks()[0]->set("interval", "fixed 86400");
            ASSERT_EQ(file.save(), ok);
        }
        agent.save_settings();
        EXPECT_EQ(agent.backup_tasks()[0].get(), running);
        EXPECT_EQ(running->state.load(), Task::Running);
        EXPECT_EQ(TaskSettings().tasks()[0]->get("interval"), "fixed 86400");
        held.reset();
        ASSERT_TRUE(listener.wait_for(Task::Scheduled));
        EXPECT_EQ(running->result, ok);
        agent.take_task_file_changes();
        ASSERT_EQ(agent.backup_task_count(), 1u);
        EXPECT_EQ(agent.backup_tasks()[0]->interval.seconds, 86400u);
        EXPECT_EQ(agent.backup_tasks()[0]->last_time, running->last_time);
        agent.stop();
    }
    set_default_locator("");
    TaskSettings file;
    EXPECT_EQ(file.tasks()[0]->get("interval"), "fixed 86400");
    EXPECT_FALSE(file.tasks()[0]->get("last_time").empty());
}

// A serving agent looks at the task file by itself: a task added while it
// serves is taken, and the stop's last write keeps it.
TEST_F(AgentTest, AServingAgentTakesATaskAddedMeanwhileAndItsStopKeepsIt) {
    const std::string first = home.file("first"), second = home.file("second");
    add_recent_hourly_task(first);
    Agent agent("test", sink);
    std::mutex mutex;
    std::condition_variable heard;
    std::vector<std::string> added;
    agent.on_task_list_change([&](const Agent::TaskListChange& change) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const BackupTask* task : change.added) added.push_back(task->local);
        heard.notify_all();
    });
    agent.start();
    std::thread serving([&] { agent.serve(); });
    add_recent_hourly_task(second);
    bool taken = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        taken = heard.wait_for(lock, std::chrono::seconds(60), [&] { return !added.empty(); });
    }
    agent.request_stop();
    serving.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(added, std::vector{second});
    EXPECT_EQ(listed_sources(), (std::vector{first, second}));
}

// A settings file that does not parse is said once, at start, in the
// parser's words, and nothing the agent writes replaces it.
TEST_F(AgentTest, ADamagedSettingsFileIsNamedAtStartAndKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"task.xml", "<tasks><task><local>/a</local></tesk></tasks>"},
        {"global.xml", "<global><clean><interval>60</interval></clean>"},
        {"repo.xml", "<repository><lan_enabled>0</lan_enabled></repositroy>"},
    };
    for (const auto& [file, content] : cases) {
        SCOPED_TRACE(file);
        problems.clear();
        ASSERT_EQ(set_lan_setting(false, home.path()), ok);
        home.write(file, content);
        {
            // No start: a damaged repo.xml no longer says the LAN is off.
            Agent agent("test", sink, nullptr, Agent::LanUse::server_only);
            EXPECT_EQ(agent.backup_task_count(), 0u);
            agent.save_settings();
            agent.save_settings();
        }
        ASSERT_EQ(problems.size(), 1u) << testing::PrintToString(problems);
        EXPECT_NE(problems[0].find(home.file(file) + " is damaged ("), std::string::npos)
            << problems[0];
        EXPECT_EQ(home.read(file), content);
        std::filesystem::remove(home.file(file));
    }
}

// The servers of the global settings: reports go to the report host, and
// the update task exists only with an update host and a front to offer
// through.
TEST_F(AgentTest, TheServerSettingsPointReportsAndMakeTheUpdateTask) {
    struct NoOffer : UpdateOffer {
        Answer offer_update(const UpdateDescriptor&) override { return declined; }
    } offer;
    const auto configure = [](const ServerSettings& servers) {
        GlobalSettings global;
        write_server_settings(global, servers);
        ASSERT_EQ(global.save(), ok);
    };
    configure({"updates.invalid", "reports.invalid"});
    {
        Agent agent("test", sink, &offer);
        EXPECT_TRUE(report_server_configured());
        ASSERT_NE(agent.update_task(), nullptr);
        EXPECT_EQ(agent.update_task()->name, "<升级任务>");
        test::RecordingListener listener;
        const Following following = agent.follow(listener);
        EXPECT_EQ(following.size(), 3u);  // clean, compress, update
    }
    {
        Agent agent("test", sink);  // a front that cannot offer
        EXPECT_EQ(agent.update_task(), nullptr);
    }
    configure({});
    Agent agent("test", sink, &offer);
    EXPECT_FALSE(report_server_configured());
    EXPECT_EQ(agent.update_task(), nullptr);
}

// The LAN server listens while the agent runs, on the LAN port, unless the
// LAN is switched off, by the setting or by the agent's front; an agent
// kept out of the LAN leaves the next one of the same process free.
TEST_F(AgentTest, TheLanServerListensFromStartToStopWhenTheLanIsOn) {
    {
        Agent off("test", sink);
        off.start();
        EXPECT_EQ(off.lan_server_port(), 0) << "switched off by setting";
    }
    uint16_t port = 0;
    {
        boost::asio::io_context io;  // a port that was free a moment ago
        boost::asio::ip::tcp::acceptor probe(
            io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        port = probe.local_endpoint().port();
    }
    setenv("STOWBOX_LAN_PORT", std::to_string(port).c_str(), 1);
    ASSERT_EQ(set_lan_setting(true, home.path()), ok);
    {
        Agent kept_out("test", sink, nullptr, Agent::LanUse::none);  // a front's --no-lan
        kept_out.start();
        EXPECT_EQ(kept_out.lan_server_port(), 0) << "switched off by its front";
    }
    {
        // The agent before was kept out of the LAN; this one is not.
        Agent agent("test", sink, nullptr,
                    Agent::LanUse::server_only);  // no sweep from this namespace
        EXPECT_EQ(agent.lan_server_port(), 0) << "nothing listens before start";
        agent.start();
        EXPECT_EQ(agent.lan_server_port(), port);
        agent.stop();
        EXPECT_EQ(agent.lan_server_port(), 0);
    }
    unsetenv("STOWBOX_LAN_PORT");
}

// Hears the end of the mail sync task's first run.
class MailSyncWatcher : public TaskListener {
  public:
    void on_state(Task& task, const TaskSnapshot& snapshot) override {
        if (dynamic_cast<RepoSyncTask*>(&task) == nullptr) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (snapshot.state == Task::Running) ran_ = true;
        if (ran_ && snapshot.state == Task::Idle && !result_) result_ = snapshot.result;
        changed_.notify_all();
    }
    std::optional<int32_t> wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return result_.has_value(); });
        return result_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ran_ = false;
    std::optional<int32_t> result_;
};

// With a mailbox in repo.xml, the compression at the start hands over to the
// mail sync task, which brings the repository's backups into the mailbox.
TEST_F(AgentTest, CompressionHandsOverToTheMailSync) {
    std::unique_ptr<kit::test::DovecotServer> server;
    try {
        server = std::make_unique<kit::test::DovecotServer>();
    } catch (const std::exception& e) {
        FAIL() << "cannot start the test IMAP server: " << e.what();
    }
    MailSettings mail;
    mail.domain = "test.invalid", mail.imap_host = "localhost", mail.ca_file = server->ca_file();
    mail.imap_port = static_cast<uint32_t>(std::stoul(server->port()));
    GlobalSettings global;
    write_mail_settings(global, mail);
    ASSERT_EQ(global.save(), ok);

    const std::string folder = home.file("repo");
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    const std::string locator = file_locator(folder);
    BackupInfo info(kFieldAll);
    {
        const RepoPtr repo = open_repository(locator, false, FolderUse::create);
        info.device = repo->machine(), info.path = "/data/a.txt";
        info.root.type = kNodeFile, info.root.name = "a.txt";
        const std::string content = "mirrored by the agent";
        repo->store_bytes(reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                          info.root.id);
        repo->commit();
        ASSERT_EQ(repo->add_backup(info), ok);
    }
    const std::string mailbox = std::string("imaps://") + kit::test::DovecotServer::user + ":" +
                                kit::test::DovecotServer::password +
                                "@localhost:" + server->port() + "/Stowbox";
    RepoSettings settings;
    settings.set_repo_url(locator);
    settings.set_email_url(mailbox);
    ASSERT_EQ(settings.save(), ok);
    set_default_locator(locator);
    {
        Agent agent("test", sink);
        MailSyncWatcher watcher;
        const Following following = agent.follow(watcher);
        agent.start();
        EXPECT_EQ(watcher.wait(std::chrono::seconds(120)), std::optional<int32_t>(ok));
        agent.stop();
    }
    set_default_locator("");
    ImapRepo copy(mailbox, true, test::test_installation_key(), rtl::U8String("100000001"), mail,
                  home.path());
    BackupInfo there(kFieldRoot);
    ASSERT_EQ(copy.get_backup(info.id, there), ok);
    EXPECT_TRUE(copy.exists(info.root.id));
}

}  // namespace
}  // namespace backup
