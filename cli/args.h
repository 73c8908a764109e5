// A small command-line reader: flags, options with a value, positionals.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace cli {

// A usage mistake: reported with the command's help hint, exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A failure of the work itself: one line, exit status 1.
class Failure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Args {
  public:
    explicit Args(std::vector<std::string> words) : words_(std::move(words)) {}

    bool empty() const { return words_.empty(); }
    // Removes "--name" wherever it stands.
    bool take_flag(const std::string& name);
    // Removes "--name VALUE" or "--name=VALUE".
    std::optional<std::string> take_option(const std::string& name);
    // The next positional word, or a usage error naming what was expected.
    std::string take(const char* what);
    std::optional<std::string> take_optional();
    // Anything left over (an unknown option, a surplus word) is a usage error.
    void finish() const;

  private:
    std::vector<std::string> words_;
};

// --keep-owners or --no-keep-owners; neither: kept when run as root, the
// only user who can read every owner's attributes and give them back.
bool take_keep_owners(Args& args);

}  // namespace cli
