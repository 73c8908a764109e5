#include "dovecot_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kit::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string find_program(const std::string& name) {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    dirs += ":/usr/sbin:/usr/local/sbin:/sbin";
    std::istringstream list(dirs);
    for (std::string dir; std::getline(list, dir, ':');) {
        if (dir.empty()) continue;
        const fs::path candidate = fs::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    throw std::runtime_error(name + " not found: the tests need it (Debian package " +
                             (name == "dovecot" ? "dovecot-imapd" : name) + ")");
}

// Runs a program to completion with its output in `log`; throws when it fails.
void run(const std::vector<std::string>& argv, const fs::path& log) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream text(log);
        std::stringstream out;
        out << text.rdbuf();
        throw std::runtime_error(argv[0] + " failed:\n" + out.str());
    }
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

unsigned short free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts_connections(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) ::close(fd);
    return connected;
}

std::string user_name(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    if (!entry) throw std::runtime_error("the current user has no passwd entry");
    return entry->pw_name;
}

std::string group_name(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    if (!entry) throw std::runtime_error("the current group has no group entry");
    return entry->gr_name;
}

void require_user(const char* name) {
    if (!::getpwnam(name))
        throw std::runtime_error(std::string("user ") + name +
                                 " missing (created by the dovecot-core package)");
}

}  // namespace

DovecotServer::TempDir::TempDir() {
    // Always /tmp: the mail user must reach the folder, and Dovecot's socket paths inside it
    // must stay within the 108 bytes of a socket address, whatever TMPDIR says.
    std::string pattern = "/tmp/stowbox-dovecot-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
    // The mail processes run as another user and must reach their maildir.
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

DovecotServer::TempDir::~TempDir() {
    // Helper processes of a stopped server may still be finishing their last writes.
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code error;
        fs::remove_all(path_, error);
        if (!error) return;
        std::this_thread::sleep_for(20ms);
    }
}

DovecotServer::DovecotServer() {
    const std::string dovecot = find_program("dovecot");
    const std::string openssl = find_program("openssl");
    const Account account = pick_account();
    const fs::path mail = dir_.path() / "mail";
    fs::create_directory(mail);
    if (::chown(mail.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("cannot hand the maildir to the mail user");
    make_certificates(openssl);
    write_passwd(account);
    // Another test may take the port between our probe and the server's bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        write_config(account);
        if (start(dovecot)) return;
        const std::string log = log_text();
        if (log.find("Address already in use") == std::string::npos)
            throw std::runtime_error("dovecot did not start:\n" + log);
    }
    throw std::runtime_error("dovecot found no free port:\n" + log_text());
}

DovecotServer::~DovecotServer() {
    stop();
}

// Dovecot refuses uid 0 for mail users, so as root the mail belongs to nobody and the server
// keeps its usual unprivileged users; as an ordinary user everything runs as that user.
DovecotServer::Account DovecotServer::pick_account() {
    if (::geteuid() != 0) {
        const std::string self = user_name(::getuid());
        return {::getuid(), ::getgid(), self, group_name(::getgid()), self};
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody) throw std::runtime_error("user nobody missing");
    require_user("dovecot");
    require_user("dovenull");
    return {nobody->pw_uid, nobody->pw_gid, "dovecot", "dovecot", "dovenull"};
}

void DovecotServer::make_certificates(const std::string& openssl) const {
    const fs::path& d = dir_.path();
    const fs::path log = d / "openssl.log";
    const std::string curve = "ec_paramgen_curve:prime256v1";
    run({openssl,   "req",
         "-x509",   "-newkey",
         "ec",      "-pkeyopt",
         curve,     "-nodes",
         "-keyout", (d / "ca.key").string(),
         "-out",    (d / "ca.crt").string(),
         "-subj",   "/CN=Stowbox test CA",
         "-days",   "2",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
        log);
    run({openssl, "req", "-new", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout",
         (d / "server.key").string(), "-out", (d / "server.csr").string(), "-subj",
         "/CN=localhost"},
        log);
    write_file(d / "server.ext",
               "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n");
    run({openssl, "x509", "-req", "-in", (d / "server.csr").string(), "-CA",
         (d / "ca.crt").string(), "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-out",
         (d / "server.crt").string(), "-days", "2", "-extfile", (d / "server.ext").string()},
        log);
}

void DovecotServer::write_passwd(const Account& account) const {
    write_file(dir_.path() / "passwd",
               std::string(user) + ":{PLAIN}" + password + ":" + std::to_string(account.uid) + ":" +
                   std::to_string(account.gid) + "::" + (dir_.path() / "mail").string() + "::\n");
}

void DovecotServer::write_config(const Account& account) const {
    const std::string d = dir_.path().string();
    std::ostringstream config;
    config << "base_dir = " << d << "/run\n"
           << "state_dir = " << d << "/state\n"
           << "log_path = " << d << "/dovecot.log\n"
           << "protocols = imap\n"
           << "listen = 127.0.0.1\n"
           << "ssl = required\n"
           << "ssl_cert = <" << d << "/server.crt\n"
           << "ssl_key = <" << d << "/server.key\n"
           << "ssl_min_protocol = TLSv1.2\n"
           << "first_valid_uid = 1\n"
           // Failed logins are part of the tests: no delay, no growing penalty.
           << "auth_failure_delay = 0\n"

           << "default_internal_user = " << account.internal_user << "\n"
           << "default_internal_group = " << account.internal_group << "\n"
           << "default_login_user = " << account.login_user << "\n"
           << "mail_location = maildir:" << d << "/mail/Maildir\n"
           << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN " << d << "/passwd\n}\n"
           << "userdb {\n  driver = passwd-file\n  args = " << d
           << "/passwd\n}\n"
           // No chroot: an ordinary user cannot, and this server only ever sees the tests.
           << "service anvil {\n  chroot =\n"
           << "  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
           << "service imap-login {\n  chroot =\n"
           << "  inet_listener imap {\n    port = 0\n  }\n"
           << "  inet_listener imaps {\n    port = " << port_ << "\n    ssl = yes\n  }\n"
           << "}\n";
    write_file(dir_.path() / "dovecot.conf", config.str());
}

// Runs the master in the foreground as our child; true once it accepts connections.
bool DovecotServer::start(const std::string& dovecot) {
    const pid_t parent = ::getpid();
    const std::string config = (dir_.path() / "dovecot.conf").string();
    const std::string output = (dir_.path() / "dovecot.log").string();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // No server outlives the test process, however it ends; its own process group lets
        // stop() end all of its processes at once.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::setpgid(0, 0);
        if (::getppid() != parent) ::_exit(1);
        const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execl(dovecot.c_str(), dovecot.c_str(), "-F", "-c", config.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid_, pid_);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        if (accepts_connections(port_)) return true;
        std::this_thread::sleep_for(10ms);
    }
    stop();
    throw std::runtime_error("dovecot did not listen within 20 s:\n" + log_text());
}

// Every process of the server is told at once, so that sessions end with their BYE; the master
// can take seconds to wind down, and a test server has nothing to save, so whatever is still
// there after a moment is killed.
void DovecotServer::stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 250ms;
    bool reaped = false;
    while (!(reaped = ::waitpid(pid_, nullptr, WNOHANG) == pid_) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ::kill(-pid_, SIGKILL);
    if (!reaped) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

std::string DovecotServer::log_text() const {
    std::ifstream log(dir_.path() / "dovecot.log");
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

}  // namespace kit::test
