/*
 * Guards an application-data folder with an exclusive, non-blocking flock on agent.lock, and keeps
 * the holder's "PID\nFRONT\n" record in that file so a refused agent can name who holds it.
 * AgentLock takes the lock, then truncates the file and writes the record; its destructor empties
 * the record before closing. running_agent reads the record without locking and treats an empty
 * record or a dead pid as no agent running.
 */
#include "src/agent/agent_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace backup {
namespace {

// Leaves out a zero pid or an empty front, e.g. "another agent runs on F: process 42 (cli)".
std::string describe(const std::string& folder, pid_t holder, const std::string& front) {
    std::string text = "another agent runs on " + folder;
    if (holder != 0) text += ": process " + std::to_string(holder);
    if (!front.empty()) text += " (" + front + ")";
    return text;
}

std::string read_all(Env& env, int fd) {
    std::string text;
    char buf[256];
    ssize_t n;
    off_t at = 0;
    // Reads 256-byte chunks from offset 0 until end of file or an error; the 4096 cap is checked
    // before each append, so up to 255 more bytes can come in.
    while ((n = env.pread(fd, buf, sizeof buf, at)) > 0 && text.size() < 4096) {
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
    return text;
}

// "PID\nFRONT\n", as the holder wrote it.
void parse_holder(const std::string& text, pid_t& pid, std::string& front) {
    const size_t line_end = text.find('\n');
    // Without a newline, pid and front keep the caller's values, so a fresh holder stays 0.
    if (line_end == std::string::npos) return;
    try {
        pid = static_cast<pid_t>(std::stol(text.substr(0, line_end)));
    } catch (const std::exception&) {
        pid = 0;
    }
    const size_t front_end = text.find('\n', line_end + 1);
    if (front_end != std::string::npos) front = text.substr(line_end + 1, front_end - line_end - 1);
}

}  // namespace

AgentBusy::AgentBusy(const std::string& folder, pid_t holder, std::string front, const char* file,
                     int line)
    : Exception(Status(failed, 0, describe(folder, holder, front)), file, line),
      holder(holder),
      front(std::move(front)) {}

std::optional<AgentHolder> running_agent(const std::string& folder, Env& env) {
    const EnvFd fd(env, env.open(folder + "/agent.lock", O_RDONLY | O_CLOEXEC, 0));
    if (!fd.valid()) return std::nullopt;
    AgentHolder holder;
    parse_holder(read_all(env, fd.get()), holder.pid, holder.front);
    // Emptied at a clean exit; a crashed holder's record names a dead pid.
    if (holder.pid <= 0 || !env.process_exists(holder.pid)) return std::nullopt;
    return holder;
}

AgentLock::AgentLock(const std::string& folder, const std::string& front, Env& env) : env_(env) {
    const std::string path = folder + "/agent.lock";
    fd_ = env_.open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) STOWBOX_THROW_MSG(os_error, errno, "cannot open " + path);
    if (env_.lock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        pid_t holder = 0;
        std::string holder_front;
        // The holder writes its name right after it took the lock.
        for (int attempt = 0; attempt < 20 && holder == 0; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            parse_holder(read_all(env_, fd_), holder, holder_front);
        }
        env_.close(fd_);
        // Only EWOULDBLOCK means another agent; any other lock failure is an OS error.
        if (error != EWOULDBLOCK) STOWBOX_THROW_MSG(os_error, error, "cannot lock " + path);
        throw AgentBusy(folder, holder, holder_front, STOWBOX_MODULE, __LINE__);
    }
    const std::string record = std::to_string(getpid()) + "\n" + front + "\n";
    if (env_.ftruncate(fd_, 0) != 0 ||
        env_.pwrite(fd_, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
        // The lock holds without the record; a second agent is still refused.
    }
}

AgentLock::~AgentLock() {
    // Emptied before the lock goes, so that nobody reads a stale holder.
    if (env_.ftruncate(fd_, 0) != 0) {
    }
    env_.close(fd_);
}

}  // namespace backup
