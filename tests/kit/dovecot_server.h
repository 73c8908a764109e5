#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kit::test {

// A private Dovecot IMAP server for one test: configuration, passwd-file account, maildir, and a
// self-signed CA with a server certificate for "localhost", all in a fresh temporary folder; an
// implicit-TLS listener on a free loopback port. The server runs as a child process that the
// kernel ends if the test process dies; the destructor stops it and removes the folder.
class DovecotServer {
  public:
    static constexpr const char* user = "tester";
    static constexpr const char* password = "s3cret word";

    // Throws std::runtime_error saying what is missing or what the server logged.
    DovecotServer();
    ~DovecotServer();
    DovecotServer(const DovecotServer&) = delete;
    DovecotServer& operator=(const DovecotServer&) = delete;

    std::string port() const { return std::to_string(port_); }
    // The CA that signed the server's certificate (PEM).
    std::string ca_file() const { return (dir_.path() / "ca.crt").string(); }
    // Ends the server and every connection to it.
    void stop();

  private:
    class TempDir {
      public:
        TempDir();
        ~TempDir();
        const std::filesystem::path& path() const { return path_; }

      private:
        std::filesystem::path path_;
    };

    struct Account {
        uid_t uid;
        gid_t gid;
        std::string internal_user;
        std::string internal_group;
        std::string login_user;
    };

    static Account pick_account();
    void make_certificates(const std::string& openssl) const;
    void write_passwd(const Account& account) const;
    void write_config(const Account& account) const;
    bool start(const std::string& dovecot);
    std::string log_text() const;

    TempDir dir_;
    unsigned short port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kit::test
