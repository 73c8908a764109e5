// Bug, error-code and install reports: their documents, delivery to a
// report server on loopback, and silence when no server is configured or
// it cannot be reached.
#include "src/platform/report.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstring>
#include <regex>
#include <thread>

#include "src/config/xml_node.h"
#include "src/platform/machine_fingerprint.h"
#include "src/platform/report_sender.h"
#include "src/platform/report_xml.h"
#include "tests/src/report/report_receiver.h"

namespace backup {
namespace {

using test::ReportReceiver;

// Builds the expected text with the settings-file XML writer, fields in the given order, so
// documents are compared byte for byte against that format.
std::string expected_document(const ReportFields& fields) {
    XmlNode sic("sic");
    for (const auto& [name, text] : fields) sic.append(name, text);
    return sic.to_text();
}

class ReportTest : public ::testing::Test {
  protected:
    // Every report document carries this software name and version.
    void SetUp() override {
        set_report_software("Stowbox", "1.2.3");
        set_report_server("127.0.0.1", receiver.port());
    }
    void TearDown() override { set_report_server(""); }

    // What arrived before a marker sent now: reports are sent before their
    // call returns, so anything filed earlier is already queued.
    std::vector<std::string> received_before_marker() {
        // Sent straight to the receiver, bypassing the configured server, so the marker still
        // arrives after set_report_server has been cleared.
        EXPECT_TRUE(send_report_to("127.0.0.1", receiver.port(), "marker"));
        return receiver.received_before("marker");
    }

    ReportReceiver receiver;
};

TEST(ReportDocument, IsWrittenLikeTheSettingsFiles) {
    // Cases cover non-ASCII text, characters XML escapes, an empty element, embedded newlines and
    // an empty field list.
    const ReportFields cases[] = {
        {{"type", "bug"}, {"file", "src\\pack"}, {"line", "89"}, {"text", "超过文件大小"}},
        {{"text", "a & b < c > d ' e \" f"}, {"empty", ""}},
        {{"dump", "QUJD\nREVG\n"}},
        {},
    };
    for (const ReportFields& fields : cases) {
        EXPECT_EQ(report_document(fields), expected_document(fields));
    }
}

TEST_F(ReportTest, BugReportsCarryTheirSourceAndTheSoftware) {
    struct Case {
        const char* text;
        std::string carried;
    };
    // A null or empty text is replaced by kDefaultBugText.
    const Case cases[] = {
        {"超过文件大小", "超过文件大小"},
        {nullptr, kDefaultBugText},
        {"", kDefaultBugText},
    };
    for (const Case& c : cases) report_bug("src\\pack", 89, c.text);
    const auto received = received_before_marker();
    // Reports arrive in the order filed, since each is sent before its call returns.
    ASSERT_EQ(received.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(received[i], expected_document({{"type", "bug"},
                                                  {"file", "src\\pack"},
                                                  {"line", "89"},
                                                  {"text", cases[i].carried},
                                                  {"platform", "x86"},
                                                  {"software", "Stowbox"},
                                                  {"version", "1.2.3"}}));
    }
}

TEST_F(ReportTest, ErrorCodesReportTheSystemTextAndNoErrorNothing) {
    report_error_code("src\\x", 7, 0);
    errno = 0;
    report_last_error("src\\x", 8);
    report_error_code("src\\x", 9, ENOENT);
    errno = EACCES;
    report_last_error("src\\x", 10);
    const auto received = received_before_marker();
    ASSERT_EQ(received.size(), 2u);
    // Each report's text is the system message for its code, as strerror gives it.
    EXPECT_NE(received[0].find("<line>9</line>"), std::string::npos);
    EXPECT_NE(received[0].find(std::string("<text>") + std::strerror(ENOENT) + "</text>"),
              std::string::npos);
    EXPECT_NE(received[1].find("<line>10</line>"), std::string::npos);
    EXPECT_NE(received[1].find(std::string("<text>") + std::strerror(EACCES) + "</text>"),
              std::string::npos);
}

TEST_F(ReportTest, InstallReportCarriesSerialAndFingerprint) {
    report_install("4711");
    const auto received = received_before_marker();
    ASSERT_EQ(received.size(), 1u);
    // Install reports carry the serial and this machine's fingerprint instead of file and line.
    EXPECT_EQ(received[0], expected_document({{"type", "install"},
                                              {"serial_number", "4711"},
                                              {"machine", machine_fingerprint()},
                                              {"platform", "x86"},
                                              {"software", "Stowbox"},
                                              {"version", "1.2.3"}}));
}

TEST_F(ReportTest, WithoutAServerNothingIsSent) {
    // With the server cleared, report calls send nothing; the marker still reaches the receiver
    // directly.
    set_report_server("");
    report_bug("src\\pack", 1, "x");
    report_install("1");
    EXPECT_TRUE(received_before_marker().empty());
}

TEST_F(ReportTest, UnreachableServerIsSwallowed) {
    unsigned short closed_port = 0;
    {
        // Binding port 0 gets a free port; the acceptor closes at the end of the block, leaving a
        // port with nothing listening.
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        closed_port = probe.local_endpoint().port();
    }
    set_report_server("127.0.0.1", std::to_string(closed_port));
    // Report calls swallow the failed delivery, while send_report_to returns false for it.
    EXPECT_NO_THROW(report_bug("src\\pack", 1, "x"));
    EXPECT_NO_THROW(report_install("1"));
    EXPECT_FALSE(send_report_to("127.0.0.1", std::to_string(closed_port), "x"));
}

TEST(MachineFingerprint, HashesTheSourcesInOrderAndSkipsMissingOnes) {
    // Digests of the concatenated sources, worked out independently.
    EXPECT_EQ(fingerprint_of({}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // ""
    // Sources hash as one concatenation: cpu "a", adapter "b", disk "c" give the same digest as
    // cpu "abc" alone, and an empty adapter adds nothing.
    FingerprintSources sources;
    sources.cpu = "abc";
    EXPECT_EQ(fingerprint_of(sources),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // "abc"
    sources.cpu = "a";
    sources.adapters = {"b"};
    sources.disk = "c";
    EXPECT_EQ(fingerprint_of(sources), fingerprint_of({"abc", {}, ""}));
    sources.adapters = {"b", ""};
    EXPECT_EQ(fingerprint_of(sources), fingerprint_of({"abc", {}, ""}));
}

TEST(MachineFingerprint, IsStableLowerCaseHex) {
    const std::string first = machine_fingerprint();
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{64}")));
    // The same on every core the thread may be moved to.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Pins a fresh thread to each core in turn, skipping cores it cannot pin to; each must yield
    // the first fingerprint.
    for (unsigned core = 0; core < cores; ++core) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        std::thread([&] {
            if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return;
            EXPECT_EQ(machine_fingerprint(), first) << "on core " << core;
        }).join();
    }
    const FingerprintSources sources = gather_fingerprint_sources();
#if defined(__x86_64__) || defined(__i386__)
    // On x86 the gathered CPU source has a fixed length of 80 bytes, and a disk source, when
    // present, 60.
    EXPECT_EQ(sources.cpu.size(), 5u * 16u);
#endif
    if (!sources.disk.empty()) {
        EXPECT_EQ(sources.disk.size(), 60u);
    }
}

}  // namespace
}  // namespace backup
