// The update task against an update server and a report receiver on
// loopback: when it downloads, what it checks before offering, what the
// answer does to the next period, and how failures end the run.
#include "src/update/update_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "src/config/global_settings.h"
#include "src/platform/report.h"
#include "src/platform/vos_posix.h"
#include "src/task/scheduler.h"
#include "src/task/task_runner.h"
#include "src/update/installer_check.h"
#include "src/update/publisher_key.h"
#include "src/update/server_setup.h"
#include "tests/kit/http_test_server.h"
#include "tests/src/report/report_receiver.h"
#include "tests/src/temp_dir.h"
#include "tests/src/update/signing_key.h"

namespace backup {
namespace {

using kit::test::HttpTestServer;

// The installer body is 100000 'n' characters after a short text. It is large enough that a
// download cut short would be noticed when `dir.read` compares it.
const std::string kInstaller = "the new installer\0\xff" + std::string(100000, 'n');

// Stands in for the user's answer. It records every descriptor offered and always gives the answer
// it was built with.
class ScriptedOffer : public UpdateOffer {
  public:
    explicit ScriptedOffer(Answer answer) : answer(answer) {}
    Answer offer_update(const UpdateDescriptor& descriptor) override {
        offered.push_back(descriptor);
        return answer;
    }
    Answer answer;
    std::vector<UpdateDescriptor> offered;
};

// Builds an update descriptor: a root element, normally "stowbox", holding the version, a change
// log, and an x86 part with the installer's URL and SHA-256. Passing another root name makes a
// descriptor the task must reject.
std::string descriptor_xml(const std::string& version, const std::string& url,
                           const std::string& sha256, const std::string& root = "stowbox") {
    return "<?xml version=\"1.0\"?>\n<" + root + "><version>" + version +
           "</version><change_log>修正了一些问题</change_log><x86><url>" + url + "</url><sha256>" +
           sha256 + "</sha256></x86></" + root + ">";
}

// Reads the whole diagnostic log. If the file does not exist, the result is empty text.
std::string diagnostic_log() {
    std::ifstream in(vos::log_folder_native() + "/diagnostic.log", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class UpdateTaskTest : public ::testing::Test {
  protected:
    // Every report the code sends goes to the test's receiver on loopback. `TearDown` turns the
    // sending off again.
    void SetUp() override { set_report_server("127.0.0.1", reports.port()); }
    void TearDown() override { set_report_server(""); }

    // A newer version whose installer is served with a signature of the
    // publisher and described with an upper-case digest.
    void publish_newer() {
        // The installer URL points at the test server, so the task downloads both the installer
        // and its ".sig" file from there.
        installer_url = server.url("/dir/setup.bin");
        server.serve(kDescriptorPath,
                     HttpTestServer::ok(descriptor_xml("9.0.0", installer_url, digest_upper())));
        server.serve("/dir/setup.bin", HttpTestServer::ok(kInstaller));
        server.serve("/dir/setup.bin.sig", HttpTestServer::ok(publisher.sign(kInstaller)));
    }

    // Computes the installer's real digest from a scratch copy and upper-cases it, so the task's
    // digest comparison must ignore case.
    std::string digest_upper() const {
        test::TempDir scratch;
        scratch.write("i", kInstaller);
        return upper(file_sha256_hex(scratch.file("i")));
    }

    // The update source is the loopback server with serial "serial-42". The pinned key is the
    // publisher's public PEM, and downloads go to `dir`.
    UpdateConfig config() const {
        return {{"127.0.0.1", server.port(), "serial-42"}, publisher.public_pem(), dir.path()};
    }

    // Runs the task once; returns its result.
    int32_t run(CUpdateTask& task) {
        const int32_t result = run_and_wait(task, nullptr).code();
        // Stops all tasks after each run so nothing is left running into the next case.
        Task::stop_all();
        return result;
    }

    // The start callback records the installer path it is given and returns `start_error`. Tests
    // set that value to make the start fail.
    CUpdateTask make_task(UpdateOffer& offer, UpdateConfig settings) {
        return CUpdateTask(std::move(settings), offer, [this](const std::string& path) {
            started.push_back(path);
            return start_error;
        });
    }

    Scheduler scheduler;
    test::TempDir dir;
    HttpTestServer server;
    test::ReportReceiver reports;
    test::SigningKey publisher;
    std::string installer_url;
    std::vector<std::string> started;
    Status start_error = ok;
};

// The descriptor's version equals our own, so the run must neither download nor offer anything.
TEST_F(UpdateTaskTest, SameVersionWaitsAWeekAndDownloadsNothing) {
    server.serve(kDescriptorPath,
                 HttpTestServer::ok(descriptor_xml(own_version_text(), server.url("/x.bin"), "0")));
    ScriptedOffer offer(UpdateOffer::accepted);
    CUpdateTask task(config(), offer, nullptr);
    EXPECT_EQ(task.name, "<升级任务>");
    EXPECT_EQ(run(task), 0);
    EXPECT_EQ(task.interval, Task::Interval::every(604800));
    // 604800 seconds is one week. The times count in 100 ns units, giving 604800 × 10,000,000
    // between the last and next run.
    EXPECT_EQ(task.next_time - task.last_time, 604800LL * 10000000);
    // The only request made was for the descriptor; the installer URL was never asked for.
    EXPECT_EQ(server.paths(), std::vector<std::string>{kDescriptorPath});
    EXPECT_TRUE(offer.offered.empty());
    // The install report went out before the check.
    send_report("marker");
    // `received_before("marker")` returns the reports that arrived ahead of the marker, here only
    // the install report.
    const auto received = reports.received_before("marker");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("<type>install</type>"), std::string::npos);
    EXPECT_NE(received[0].find("<serial_number>serial-42</serial_number>"), std::string::npos);
}

TEST_F(UpdateTaskTest, CheckedInstallerIsOfferedAndTheAnswerSetsTheNextCheck) {
    struct Case {
        UpdateOffer::Answer answer;
        uint32_t seconds;
        bool started;
    };
    // The answer sets the next period: accepted waits an hour and starts the installer, declined
    // waits a week, and cannot_show retries in a minute.
    const Case cases[] = {
        {UpdateOffer::accepted, 3600, true},
        {UpdateOffer::declined, 604800, false},
        {UpdateOffer::cannot_show, 60, false},
    };
    publish_newer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        started.clear();
        ScriptedOffer offer(c.answer);
        CUpdateTask task = make_task(offer, config());
        EXPECT_EQ(run(task), 0);
        ASSERT_EQ(offer.offered.size(), 1u);
        EXPECT_EQ(offer.offered[0].version, "9.0.0");
        EXPECT_EQ(offer.offered[0].url, installer_url);
        EXPECT_EQ(offer.offered[0].change_log, "修正了一些问题");
        EXPECT_EQ(task.interval, Task::Interval::every(c.seconds));
        // The installer is downloaded and kept before the offer, whatever the answer.
        EXPECT_EQ(dir.read("setup.bin"), kInstaller);
        EXPECT_EQ(started, c.started ? std::vector<std::string>{dir.file("setup.bin")}
                                     : std::vector<std::string>{});
    }
}

TEST_F(UpdateTaskTest, InstallerThatFailsACheckIsNeitherOfferedNorStarted) {
    publish_newer();
    const test::SigningKey stranger;
    struct Case {
        const char* name;
        std::string served_sig;  // empty: none served
        std::string key;
        std::string sha256;
    };
    // Each case breaks one check. An empty `sha256` means the correct digest is served, so only
    // the signature or the key is wrong.
    const Case cases[] = {
        {"digest mismatch", publisher.sign(kInstaller), publisher.public_pem(),
         std::string(64, 'A')},
        {"signed by someone else", stranger.sign(kInstaller), publisher.public_pem(), ""},
        {"signature of other bytes", publisher.sign("other"), publisher.public_pem(), ""},
        {"no signature served", "", publisher.public_pem(), ""},
        {"no publisher key configured", publisher.sign(kInstaller), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve(kDescriptorPath,
                     HttpTestServer::ok(descriptor_xml(
                         "9.0.0", installer_url, c.sha256.empty() ? digest_upper() : c.sha256)));
        // A 404 stands for "no signature served".
        server.serve("/dir/setup.bin.sig", c.served_sig.empty() ? "HTTP/1.0 404 Not Found\r\n\r\n"
                                                                : HttpTestServer::ok(c.served_sig));
        UpdateConfig settings = config();
        settings.publisher_key = c.key;
        ScriptedOffer offer(UpdateOffer::accepted);
        CUpdateTask task = make_task(offer, settings);
        // A failed check still ends the run with 0: nothing is offered or started, and the task
        // checks again in an hour.
        EXPECT_EQ(run(task), 0);
        EXPECT_TRUE(offer.offered.empty());
        EXPECT_TRUE(started.empty());
        EXPECT_EQ(task.interval, Task::Interval::every(3600));
    }
}

TEST_F(UpdateTaskTest, MissingDescriptorOrInstallerFailsTheRunForAnHour) {
    const std::string newer = descriptor_xml("9.0.0", server.url("/dir/gone.bin"), "00");
    struct Case {
        const char* name;
        std::string response;
    };
    // A redirect is not followed, and neither is a connection closed with no reply. A version text
    // older than ours, a root other than "stowbox", or an installer URL the server does not serve
    // all fail the run as well.
    const Case cases[] = {
        {"redirect", "HTTP/1.0 302 Found\r\nLocation: /elsewhere.xml\r\n\r\n"},
        {"closed without a byte", HttpTestServer::kCloseAtOnce},
        {"older version text", HttpTestServer::ok(descriptor_xml("0.0.1", "http://x/y", "0"))},
        {"wrong root", HttpTestServer::ok(descriptor_xml("9.0.0", "http://x/y", "0", "other"))},
        {"installer not found", HttpTestServer::ok(newer)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve(kDescriptorPath, c.response);
        server.serve("/elsewhere.xml", HttpTestServer::ok(newer));
        ScriptedOffer offer(UpdateOffer::accepted);
        CUpdateTask task = make_task(offer, config());
        // A result of 1 marks the run as failed. `last_time` is still set, and the next check is
        // an hour away.
        EXPECT_EQ(run(task), 1);
        EXPECT_EQ(task.interval, Task::Interval::every(3600));
        EXPECT_NE(task.last_time, 0);
        EXPECT_TRUE(offer.offered.empty());
    }
    // No case ever requests the redirect's target.
    for (const std::string& path : server.paths()) EXPECT_NE(path, "/elsewhere.xml");
}

// The offer is accepted but the start returns ENOENT. The run still ends with 0, and the failure
// goes out as a bug report.
TEST_F(UpdateTaskTest, FailedStartIsReportedAndRetriedInAnHour) {
    publish_newer();
    start_error = Status(os_error, ENOENT);
    ScriptedOffer offer(UpdateOffer::accepted);
    CUpdateTask task = make_task(offer, config());
    EXPECT_EQ(run(task), 0);
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(task.interval, Task::Interval::every(3600));
    send_report("marker");
    const auto received = reports.received_before("marker");
    ASSERT_EQ(received.size(), 2u);  // the install report, then the failed start
    EXPECT_NE(received[1].find("<file>UpdateTask</file>"), std::string::npos);
    // The bug report names the source it came from, "UpdateTask", with a line and the OS error
    // text.
    EXPECT_NE(received[1].find("<line>154</line>"), std::string::npos);
    EXPECT_NE(received[1].find(std::string("<text>") + std::strerror(ENOENT)), std::string::npos);
}

TEST(VersionOrder, ComparesComponentsByValue) {
    struct Case {
        const char* left;
        const char* right;
        int order;
    };
    // Numeric parts compare by value, so "1.10" > "1.9" and "1.09" = "1.9". Extra parts make a
    // version greater, and the empty version is the least. Parts with letters compare as text,
    // which puts "10a" before "9a".
    const Case cases[] = {
        {"1.10.0", "1.9.0", 1}, {"1.9.0", "1.10.0", -1},   {"1.9.0", "1.9.0", 0},
        {"1.09.0", "1.9.0", 0}, {"2.0.0", "10.0.0", -1},   {"1.0.0.1", "1.0.0", 1},
        {"1.0", "1.0.0", -1},   {"", "0.1.0", -1},         {"", "", 0},
        {"1.0.b", "1.0.a", 1},  {"1.0.10a", "1.0.9a", -1},
    };
    for (const Case& c : cases) {
        const int order = compare_versions(c.left, c.right);
        // Only the sign of `compare_versions` is checked, not its size.
        EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.left << " vs " << c.right;
    }
}

TEST_F(UpdateTaskTest, CheckComparesTheDescriptorsVersionWithOurs) {
    const std::string own = own_version_text();
    struct Case {
        std::string response;
        int order;
    };
    // A failed check counts as -1, the same as an older version. That covers a closed connection,
    // a descriptor without an x86 part, and a truncated one. Our own version with ".1" appended
    // counts as newer.
    const Case cases[] = {
        {HttpTestServer::ok(descriptor_xml(own, "http://x/y", "0")), 0},
        {HttpTestServer::ok(descriptor_xml(own + ".1", "http://x/y", "0")), 1},
        {HttpTestServer::ok(descriptor_xml("9.0.0", "http://x/y", "0")), 1},
        {HttpTestServer::ok(descriptor_xml("0.0.9", "http://x/y", "0")), -1},
        {HttpTestServer::ok(descriptor_xml("", "http://x/y", "0")), -1},
        {HttpTestServer::kCloseAtOnce, -1},
        {HttpTestServer::ok("<stowbox><version>9.0.0</version></stowbox>"), -1},  // no x86
        {HttpTestServer::ok("<stowbox><version>9"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        server.serve(kDescriptorPath, c.response);
        UpdateDescriptor descriptor;
        int order = 0;
        const Status checked = check_update(
            config().source, descriptor, [] { return true; }, order);
        // The callback passed to `check_update` always answers true.
        EXPECT_EQ(checked != ok || order < 0 ? -1 : order > 0 ? 1 : 0, c.order);
    }
}

TEST_F(UpdateTaskTest, AnUnreadableDescriptorFailsTheRunNamingIt) {
    server.serve(kDescriptorPath, HttpTestServer::ok("<stowbox><version>9"));
    ScriptedOffer offer(UpdateOffer::accepted);
    CUpdateTask task = make_task(offer, config());
    EXPECT_EQ(run(task), failed);
    // The status message names the descriptor's URL: the update host with the fixed descriptor
    // path.
    EXPECT_EQ(task.run_status().message(),
              "the update descriptor http://127.0.0.1/update/stowbox.xml does not parse");
    EXPECT_EQ(task.interval, Task::Interval::every(3600));
}

// With an empty update host, `check_update` fails at once. It sends no request and no install
// report.
TEST_F(UpdateTaskTest, WithoutAnUpdateHostNothingIsAsked) {
    UpdateDescriptor descriptor;
    UpdateSource source{"", server.port(), "serial"};
    int order = 0;
    EXPECT_EQ(check_update(
                  source, descriptor, [] { return true; }, order),
              failed);
    EXPECT_TRUE(server.requests().empty());
    send_report("marker");
    EXPECT_TRUE(reports.received_before("marker").empty());  // no install report either
}

TEST_F(UpdateTaskTest, ServerSettingsSwitchReportsAndTheUpdateTaskOnAndOff) {
    // The second value is the report host. While it is empty, bug reports are dropped.
    apply_report_settings({"", ""});
    report_bug("src\\x", 1, "not sent");
    apply_report_settings({"", "127.0.0.1"});
    set_report_server("127.0.0.1", reports.port());  // the test's port in place of 6789
    report_bug("src\\x", 2, "sent");
    send_report("marker");
    const auto received = reports.received_before("marker");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("<text>sent</text>"), std::string::npos);
    EXPECT_NE(received[0].find("<software>Stowbox</software>"), std::string::npos);
    EXPECT_NE(received[0].find("<version>" + own_version_text() + "</version>"), std::string::npos);

    const PublisherKeyPlaces places{"", dir.file("installed.pem"), ""};
    dir.write("installed.pem", "key");
    // With no update host, no update configuration is made, even though a report host is set.
    EXPECT_FALSE(update_config({"", "reports"}, "7", places));
    const std::optional<UpdateConfig> configured = update_config({"updates", ""}, "7", places);
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->source.host, "updates");
    // Without an explicit service the update source uses "http", and the serial number is the one
    // passed in. The key is read from the installed place because the administrator's place is
    // empty.
    EXPECT_EQ(configured->source.service, "http");
    EXPECT_EQ(configured->source.serial_number, "7");
    EXPECT_EQ(configured->publisher_key, "key");
}

TEST(PublisherKey, TheAdministratorsFileThenTheInstalledOneThenTheBuildTreesDecides) {
    test::TempDir places_dir;
    places_dir.write("admin.pem", "ADMIN");
    places_dir.write("installed.pem", "INSTALLED");
    places_dir.write("beside.pem", "BESIDE");
    std::filesystem::create_directory(places_dir.file("folder.pem"));  // exists, does not read
    const std::string admin = places_dir.file("admin.pem");
    const std::string installed = places_dir.file("installed.pem");
    const std::string beside = places_dir.file("beside.pem");
    const std::string missing = places_dir.file("missing.pem");
    const std::string unreadable = places_dir.file("folder.pem");
    struct Case {
        PublisherKeyPlaces places;
        std::string pem;
        std::string path;
    };
    // The first place whose file exists decides, and an empty place is skipped. If none exists,
    // both the key and its path are empty. A folder where the administrator's file should be ends
    // the search: the key is empty and the path is that folder, with no fallback.
    const Case cases[] = {
        {{admin, installed, beside}, "ADMIN", admin},
        {{missing, installed, beside}, "INSTALLED", installed},
        {{missing, missing, beside}, "BESIDE", beside},
        {{"", installed, ""}, "INSTALLED", installed},
        {{missing, missing, missing}, "", ""},
        {{unreadable, installed, beside}, "", unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.places.administrator + " | " + c.places.installed);
        const PinnedPublisherKey key = read_publisher_key(c.places);
        EXPECT_EQ(key.pem, c.pem);
        EXPECT_EQ(key.path, c.path);
    }
    // This build's places: the administrator's file under the configuration
    // folder, the installed one under the data folder, the build tree's beside
    // this program's folder.
    const PublisherKeyPlaces built = default_publisher_key_places();
    // The administrator's file is under the configuration folder, and the installed one under the
    // shared data folder.
    EXPECT_TRUE(built.administrator.ends_with("/stowbox/publisher_key.pem"));
    EXPECT_TRUE(built.installed.ends_with("/share/stowbox/publisher_key.pem"));
    EXPECT_EQ(built.beside_program,
              std::filesystem::read_symlink("/proc/self/exe").parent_path().string() +
                  "/../share/stowbox/publisher_key.pem");
}

// global.xml names an update host and, as older versions kept it, a publisher
// key: an installer signed with that key is not started; one signed with the
// installation's key is.
TEST_F(UpdateTaskTest, TheInstallationsKeyDecidesNotTheOneInGlobalSettings) {
    const test::SigningKey stranger;
    test::TempDir home;
    home.write("global.xml",
               "<global><servers><update_host>127.0.0.1</update_host><publisher_key>" +
                   stranger.public_pem() + "</publisher_key></servers></global>");
    // The settings are read from a global.xml that carries a stranger's key next to the update
    // host.
    const ServerSettings servers = read_server_settings(GlobalSettings(home.path()));
    home.write("installed.pem", publisher.public_pem());
    const PublisherKeyPlaces places{home.file("absent.pem"), home.file("installed.pem"), ""};
    publish_newer();
    const struct {
        const char* name;
        std::string signature;
        bool started;
    } cases[] = {
        {"signed with the key of global.xml", stranger.sign(kInstaller), false},
        {"signed with the installation's key", publisher.sign(kInstaller), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve("/dir/setup.bin.sig", HttpTestServer::ok(c.signature));
        std::optional<UpdateConfig> configured = update_config(servers, "7", places);
        ASSERT_TRUE(configured);
        // The ignored key is noted in the diagnostic log, with the file that is used instead.
        EXPECT_NE(diagnostic_log().find("global.xml carries a publisher_key, which is ignored: "
                                        "installers are checked against " +
                                        home.file("installed.pem")),
                  std::string::npos);
        EXPECT_EQ(configured->publisher_key, publisher.public_pem());
        // The port and download folder are replaced with the test's own, so the run reaches the
        // loopback server.
        configured->source.service = server.port();
        configured->folder = dir.path();
        started.clear();
        ScriptedOffer offer(UpdateOffer::accepted);
        CUpdateTask task = make_task(offer, *configured);
        EXPECT_EQ(run(task), 0);
        // Only the installer signed with the installed key is started. The one signed with the
        // global.xml key fails its check.
        EXPECT_EQ(started.size(), c.started ? 1u : 0u);
    }
}

}  // namespace
}  // namespace backup
