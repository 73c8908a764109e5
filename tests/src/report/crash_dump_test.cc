// A real mapping fault inside a guarded copy: the dump is written to a
// private temporary file, offered through the front's hook, sent only on
// consent and deleted either way; without a hook it is kept and logged.
#include "src/platform/crash_dump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/base/exception.h"
#include "src/platform/fault_guard.h"
#include "src/platform/report.h"
#include "src/platform/vos_posix.h"
#include "tests/src/report/report_receiver.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

// One mebibyte is mapped and fault_once reads from its midpoint, 512 KiB in, which lies past the
// end once the file is truncated to zero.
constexpr size_t kMapped = 1 << 20;

// Line breaks are removed first because EVP_DecodeBlock takes one unbroken block; the buffer holds
// 3 bytes per 4 characters, so 88 characters give 66 bytes, and a negative result yields an empty
// string.
std::string decode_base64(std::string text) {
    std::erase(text, '\n');
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

// The text of element `name` in a report document.
std::string element(const std::string& document, const std::string& name) {
    const auto start = document.find("<" + name + ">");
    if (start == std::string::npos) return {};
    // Skips '<', the name and '>', e.g. 6 characters for "type"; if the closing tag is missing,
    // find gives npos and substr takes the rest of the document.
    const auto from = start + name.size() + 2;
    return document.substr(from, document.find("</" + name + ">") - from);
}

// Lists entries whose file name starts with "sic-"; rfind at position 0 only matches at the start,
// and the order is whatever the directory iterator yields.
std::vector<std::string> sic_files(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("sic-", 0) == 0) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

class CrashDumpTest : public ::testing::Test {
  protected:
    // Points TMPDIR at a per-test folder so the dump's temporary file lands where the tests can
    // look for it, and aims reports at the local receiver.
    void SetUp() override {
        const char* old = std::getenv("TMPDIR");
        // An unset TMPDIR is saved as empty, so TearDown unsets it rather than setting an empty
        // value; a TMPDIR that was set but empty ends up unset too.
        saved_tmpdir = old ? old : "";
        setenv("TMPDIR", temp.path().c_str(), 1);
        set_report_server("127.0.0.1", receiver.port());
    }
    void TearDown() override {
        // Clears the offer hook and the server so later tests start with neither.
        set_dump_offer({});
        set_report_server("");
        if (saved_tmpdir.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", saved_tmpdir.c_str(), 1);
        }
    }

    // Maps a file, shrinks it under the mapping and copies from the lost
    // part, as a repository on a failing or shared disk may.
    Exception fault_once() {
        const std::string path = data.file("shrinks");
        data.write("shrinks", std::string(kMapped, 'x'));
        const int fd = ::open(path.c_str(), O_RDONLY);
        void* map = ::mmap(nullptr, kMapped, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        EXPECT_NE(map, MAP_FAILED);
        // Truncating the mapped file leaves those pages with no data behind them; the descriptor
        // was already closed, which the mapping survives on its own.
        EXPECT_EQ(::truncate(path.c_str(), 0), 0);
        std::vector<char> buf(4096);
        try {
            // The bus error must surface as an Exception here; the map is unmapped on both paths
            // before returning.
            guarded_copy(buf.data(), static_cast<char*>(map) + kMapped / 2, buf.size());
        } catch (const Exception& e) {
            ::munmap(map, kMapped);
            return e;
        }
        ::munmap(map, kMapped);
        ADD_FAILURE() << "the copy did not fault";
        // A value to return after the recorded failure, so callers still have an Exception to
        // inspect.
        return Exception(ok, 0, "", 0);
    }

    // The dump reports that arrived; the guard's own bug report about the
    // fault goes out in any case.
    std::vector<std::string> dumps_received() {
        // A marker sent after the fault lets received_before wait until everything earlier has
        // arrived; exactly one bug report is expected per fault.
        send_report("marker");
        std::vector<std::string> dumps;
        int bugs = 0;
        for (const std::string& report : receiver.received_before("marker")) {
            if (element(report, "type") == "dump") dumps.push_back(report);
            if (element(report, "type") == "bug") ++bugs;
        }
        EXPECT_EQ(bugs, 1);
        return dumps;
    }

    test::TempDir temp;  // the temporary folder dumps are written to
    // Holds the mapped, truncated file apart from temp, so sic_files on temp sees only dumps.
    test::TempDir data;
    test::ReportReceiver receiver;
    std::string saved_tmpdir;
};

TEST_F(CrashDumpTest, SentDumpDescribesTheFaultAndTheFileGoes) {
    std::string prompt;
    std::string dump_path;
    mode_t mode = 0;
    // The hook runs while the dump file still exists, so it records the prompt, the single sic-
    // file and its permission bits, then calls send to consent.
    set_dump_offer([&](const std::string& text, const std::function<void()>& send) {
        prompt = text;
        const auto files = sic_files(temp.path());
        ASSERT_EQ(files.size(), 1u);
        dump_path = files[0];
        struct stat st {};
        ASSERT_EQ(::stat(dump_path.c_str(), &st), 0);
        // Only permission bits are kept; 0600 means the owner alone may read and write.
        mode = st.st_mode & 0777;
        send();
    });
    const Exception e = fault_once();
    EXPECT_EQ(e.code(), mapped_io_error);
    EXPECT_EQ(e.os_code(), SIGBUS);

    EXPECT_EQ(prompt, dump_prompt(dump_path));
    // The prompt starts with a fixed line ending in CRLF, then the full dump path inside the
    // temporary folder.
    EXPECT_EQ(prompt.rfind("发送 MiniDump 文件:\r\n" + temp.path() + "/sic-", 0), 0u);
    EXPECT_EQ(mode, 0600u);
    // Sending did not keep the file: it is gone by the time fault_once returns.
    EXPECT_TRUE(sic_files(temp.path()).empty());

    const auto received = dumps_received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(element(received[0], "type"), "dump");
    EXPECT_EQ(element(received[0], "compress"), "null");
    EXPECT_EQ(element(received[0], "software"), "Stowbox");
    const std::string encoded = element(received[0], "dump");
    // The dump is sent uncompressed, its base64 broken into lines with the first newline after 64
    // characters.
    EXPECT_EQ(encoded.find('\n'), 64u);  // base64 lines of 64 characters
    const std::string dump = decode_base64(encoded);
    // The decoded dump is text holding the signal line, the faulting address, a backtrace and the
    // memory map.
    EXPECT_NE(dump.find("signal: 7 "), std::string::npos);
    EXPECT_NE(dump.find("address: 0x"), std::string::npos);
    EXPECT_NE(dump.find("backtrace:\n"), std::string::npos);
    // The memory map names the file whose mapping faulted.
    EXPECT_NE(dump.find(data.file("shrinks")), std::string::npos);
#if defined(__x86_64__)
    // Registers are checked only on x86-64, where the dump lists rip.
    EXPECT_NE(dump.find("\nrip 0x"), std::string::npos);
#endif
}

TEST_F(CrashDumpTest, DeclinedDumpIsDeletedAndNotSent) {
    int offers = 0;
    // A hook that never calls send declines; the file must still be deleted, with no dump sent but
    // the bug report still going out.
    set_dump_offer([&](const std::string&, const std::function<void()>&) { ++offers; });
    EXPECT_EQ(fault_once().code(), mapped_io_error);
    EXPECT_EQ(offers, 1);
    EXPECT_TRUE(sic_files(temp.path()).empty());
    EXPECT_TRUE(dumps_received().empty());
}

TEST_F(CrashDumpTest, WithoutADisplayOrAServerTheDumpIsKeptAndLogged) {
    // Kept dumps go to the application data folder, not to TMPDIR.
    const std::string home = vos::app_data_folder_native();
    int offers = 0;
    const DumpOffer counting = [&](const std::string&, const std::function<void()>&) { ++offers; };
    // First pass has no hook at all, second a hook but no server; the counting hook must never be
    // offered the dump, so offers stays zero.
    for (const bool display : {false, true}) {
        SCOPED_TRACE(display ? "display, no server" : "no display");
        set_dump_offer(display ? counting : DumpOffer());
        if (display) set_report_server("");
        // Files present before the fault are remembered so only the new dump is examined, whatever
        // earlier runs left.
        const auto before = sic_files(home);
        EXPECT_EQ(fault_once().code(), mapped_io_error);
        EXPECT_TRUE(sic_files(temp.path()).empty());
        if (!display) {
            // Checked only without a display: in the second pass the server is cleared, so the
            // marker would never arrive.
            EXPECT_TRUE(dumps_received().empty());
        }

        std::vector<std::string> kept;
        for (const auto& file : sic_files(home)) {
            if (std::find(before.begin(), before.end(), file) == before.end()) kept.push_back(file);
        }
        ASSERT_EQ(kept.size(), 1u);
        std::ifstream dump(kept[0]);
        const std::string text(std::istreambuf_iterator<char>(dump), {});
        // A kept dump starts with its header line followed by the signal line.
        EXPECT_EQ(text.rfind("stowbox dump 1\nsignal: 7 ", 0), 0u);
        std::ifstream log(home + "/diagnostic.log");
        const std::string logged(std::istreambuf_iterator<char>(log), {});
        EXPECT_NE(logged.find("memory fault dump kept in " + kept[0]), std::string::npos);
        // Removed so the next pass finds exactly one new file.
        std::filesystem::remove(kept[0]);
    }
    EXPECT_EQ(offers, 0);
}

}  // namespace
}  // namespace backup
