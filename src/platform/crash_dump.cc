/*
 * Turns a FaultRecord into a text dump and offers it. capture_fault fills the record from the
 * signal handler's arguments, only copying values. report_dump later writes the header, backtrace
 * and memory map into a fresh temporary file through write_dump. When a front has set an offer and
 * a report server is configured, the file is base64-encoded into a report and the offer decides
 * whether send_report runs; otherwise the file is copied beside the diagnostic log. The offer sits
 * in one mutex-guarded process-wide slot and is copied out before being called.
 */
#include "src/platform/crash_dump.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <openssl/evp.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

#include "src/platform/report.h"
#include "src/platform/vos_posix.h"

namespace backup {
namespace {

// Size of each read from the maps file and from the dump while encoding; base64_of's output buffer
// is twice this.
constexpr size_t kPieceSize = 4096;
// Most frames backtrace() records; it keeps the innermost ones, so deeper stacks lose their
// outermost frames.
constexpr int kMaxFrames = 64;

struct RegisterSlot {
    const char* name;
    int index;
};

#if defined(__x86_64__)
// Names paired with glibc's gregs indices: 21 entries, within FaultRecord::kMaxRegisters.
constexpr RegisterSlot kRegisterSlots[] = {
    {"rip", REG_RIP}, {"rsp", REG_RSP},    {"rbp", REG_RBP}, {"rax", REG_RAX},
    {"rbx", REG_RBX}, {"rcx", REG_RCX},    {"rdx", REG_RDX}, {"rsi", REG_RSI},
    {"rdi", REG_RDI}, {"r8", REG_R8},      {"r9", REG_R9},   {"r10", REG_R10},
    {"r11", REG_R11}, {"r12", REG_R12},    {"r13", REG_R13}, {"r14", REG_R14},
    {"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
    {"cr2", REG_CR2},
};
#endif

// Appends at register_count; capture_fault resets the record first, so x86-64 fills 21 slots and
// AArch64 33 (x0 to x30, sp, pc), both under kMaxRegisters, and other architectures record none.
void capture_registers(const ucontext_t& context, FaultRecord& record) noexcept {
#if defined(__x86_64__)
    for (const RegisterSlot& slot : kRegisterSlots) {
        record.register_names[record.register_count] = slot.name;
        record.registers[record.register_count++] =
            static_cast<uint64_t>(context.uc_mcontext.gregs[slot.index]);
    }
#elif defined(__aarch64__)
    static const char* const names[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                        "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                        "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                        "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    for (int i = 0; i < 31; ++i) {
        record.register_names[record.register_count] = names[i];
        record.registers[record.register_count++] = context.uc_mcontext.regs[i];
    }
    record.register_names[record.register_count] = "sp";
    record.registers[record.register_count++] = context.uc_mcontext.sp;
    record.register_names[record.register_count] = "pc";
    record.registers[record.register_count++] = context.uc_mcontext.pc;
#else
    (void)context;
    (void)record;
#endif
}

// Loops because write() may take only part of the text; EINTR retries, and a zero-byte write
// counts as failure so the loop cannot spin.
bool write_text(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Always 16 hex digits after 0x, e.g. 255 gives 0x00000000000000ff, so the register lines align.
std::string hex(uint64_t value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(value));
    return buf;
}

// The thread line is the kernel id of the thread writing the dump, which is the caller of
// report_dump.
std::string header_text(const FaultRecord& record) {
    const char* name = strsignal(record.signal);
    std::string text = "stowbox dump 1\n";
    text += "signal: " + std::to_string(record.signal) + " (" + (name ? name : "?") + ")\n";
    text += "code: " + std::to_string(record.code) + "\n";
    text += "address: " + hex(record.address) + "\n";
    text += "thread: " + std::to_string(::syscall(SYS_gettid)) + "\n";
    text += "registers:\n";
    for (size_t i = 0; i < record.register_count; ++i) {
        text += std::string(record.register_names[i]) + " " + hex(record.registers[i]) + "\n";
    }
    return text;
}

bool write_backtrace(int fd) {
    void* frames[kMaxFrames];
    // The stack as seen from here, so the dump code's own frames come first.
    const int count = ::backtrace(frames, kMaxFrames);
    if (!write_text(fd, "backtrace:\n")) return false;
    ::backtrace_symbols_fd(frames, count, fd);
    return true;
}

bool write_memory_map(int fd) {
    if (!write_text(fd, "maps:\n")) return false;
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) return true;  // no /proc: the map is left out
    char buf[kPieceSize];
    bool ok = true;
    // Stops at end of file, at a read error or at the first failed write; only a failed write
    // makes the result false.
    for (ssize_t n; ok && (n = ::read(maps, buf, sizeof buf)) > 0;) {
        ok = write_text(fd, std::string(buf, static_cast<size_t>(n)));
    }
    ::close(maps);
    return ok;
}

// Base64 of the whole file, a line feed after every 64 characters.
std::string base64_of(int fd) {
    std::unique_ptr<EVP_ENCODE_CTX, decltype(&EVP_ENCODE_CTX_free)> ctx(EVP_ENCODE_CTX_new(),
                                                                        EVP_ENCODE_CTX_free);
    if (!ctx) return {};
    EVP_EncodeInit(ctx.get());
    std::string encoded;
    unsigned char piece[kPieceSize];
    // One update turns a 4096-byte piece plus at most 47 carried-over bytes into about 5524
    // characters and 86 line feeds, well under the 8192 here.
    std::vector<unsigned char> out(kPieceSize * 2);
    off_t offset = 0;
    // pread from offset 0, so the position the earlier writes left on this descriptor does not
    // matter.
    for (ssize_t n; (n = ::pread(fd, piece, sizeof piece, offset)) > 0; offset += n) {
        int written = 0;
        if (EVP_EncodeUpdate(ctx.get(), out.data(), &written, piece, static_cast<int>(n)) != 1) {
            return {};
        }
        encoded.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written));
    }
    int written = 0;
    // Flushes the last partial group, padded with '=', and its closing line feed.
    EVP_EncodeFinal(ctx.get(), out.data(), &written);
    encoded.append(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(written));
    return encoded;
}

// A new, empty "sic-XXXXXX" file in the temporary folder, readable and
// writable by us alone; removed when this goes.
class TempDumpFile {
  public:
    // mkstemp replaces the six X's in path_ in place and creates the file exclusively with mode
    // 0600; on failure fd_ stays negative and the destructor removes nothing.
    TempDumpFile() {
        const char* base = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp.
        path_ = std::string(base && *base ? base : "/tmp") + "/sic-XXXXXX";
        fd_ = ::mkstemp(path_.data());
    }
    ~TempDumpFile() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    TempDumpFile(const TempDumpFile&) = delete;
    TempDumpFile& operator=(const TempDumpFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// Process-wide on purpose: the offer is the front's one way to ask its user
// about a fault of this process, and report_dump runs from the fault guard
// deep in whatever copy faulted, where no context is at hand.
struct OfferSlot {
    std::mutex mutex;
    DumpOffer offer;
};

OfferSlot& offer_slot() {
    static OfferSlot slot;
    return slot;
}

// Returns a copy, so the dialog runs without the slot's mutex and a concurrent set_dump_offer
// neither waits for it nor destroys the function mid-call.
DumpOffer current_offer() {
    OfferSlot& slot = offer_slot();
    std::lock_guard lock(slot.mutex);
    return slot.offer;
}

// Keeps the dump beside the diagnostic log and says where.
void keep_dump(const TempDumpFile& file) {
    const std::filesystem::path kept = std::filesystem::path(vos::log_folder_native()) /
                                       std::filesystem::path(file.path()).filename();
    // copy_file throws when the destination exists or cannot be written; report_dump's catch
    // absorbs it.
    std::filesystem::copy_file(file.path(), kept);
    log_diagnostic("memory fault dump kept in " + kept.string());
}

}  // namespace

void capture_fault(int signal, const siginfo_t* info, const void* context,
                   FaultRecord& record) noexcept {
    // Reset first, so register_count starts at zero and nothing of an earlier fault remains.
    record = FaultRecord{};
    record.signal = signal;
    if (info != nullptr) {
        record.code = info->si_code;
        record.address = reinterpret_cast<uintptr_t>(info->si_addr);
    }
    // context is the third handler argument, present when the handler was installed with
    // SA_SIGINFO.
    if (context != nullptr) capture_registers(*static_cast<const ucontext_t*>(context), record);
}

bool write_dump(int fd, const FaultRecord& record) {
    // Short-circuits at the first failed part, leaving a truncated dump and returning false.
    return write_text(fd, header_text(record)) && write_backtrace(fd) && write_memory_map(fd);
}

void set_dump_offer(DumpOffer offer) {
    OfferSlot& slot = offer_slot();
    std::lock_guard lock(slot.mutex);
    slot.offer = std::move(offer);
}

std::string dump_prompt(const std::string& path) {
    return "发送 MiniDump 文件:\r\n" + path;
}

void report_dump(const FaultRecord& record) noexcept {
    try {
        const TempDumpFile file;
        // A dump that cannot be created or written is dropped; nothing is offered or kept.
        if (!file.valid() || !write_dump(file.fd(), record)) return;
        // Nobody to ask, or nowhere to send it: keep it for the user.
        const DumpOffer offer = current_offer();
        // The offer is copied out before the test, so one cleared meanwhile cannot leave an empty
        // function to call.
        if (!offer || !report_server_configured()) return keep_dump(file);
        const std::string report =
            build_report({{"type", "dump"}, {"compress", "null"}, {"dump", base64_of(file.fd())}});
        // send runs only while the dialog is open, so capturing report by reference holds; the
        // file is removed when file goes, after offer returns.
        offer(dump_prompt(file.path()), [&report] { send_report(report); });
    } catch (...) {
        // the fault itself is what the caller reports
    }
}

}  // namespace backup
