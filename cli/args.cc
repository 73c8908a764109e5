/*
 * Consumes words from one shared list: each take_ call finds what it matches and erases it, and
 * finish rejects whatever no call claimed. A command must take its flags and options before
 * calling take or take_optional. Those two skip only words that begin with "--", so they would
 * return an option's value as a positional.
 */
#include "cli/args.h"

#include <unistd.h>

#include <algorithm>

namespace cli {

// Only the first occurrence is removed, so a repeated flag is left in the list and finish later
// reports it as an unknown option.
bool Args::take_flag(const std::string& name) {
    const auto it = std::find(words_.begin(), words_.end(), name);
    if (it == words_.end()) return false;
    words_.erase(it);
    return true;
}

std::optional<std::string> Args::take_option(const std::string& name) {
    for (size_t i = 0; i < words_.size(); ++i) {
        if (words_[i] == name) {
            // The value is whatever word follows, even one that begins with "--"; a name at the
            // very end has no value and is a usage error.
            if (i + 1 >= words_.size()) throw UsageError(name + " needs a value");
            std::string value = words_[i + 1];
            words_.erase(words_.begin() + static_cast<long>(i),
                         words_.begin() + static_cast<long>(i) + 2);
            return value;
        }
        // rfind at position 0 is a prefix test, so "--note=hi" yields "hi" and "--note=" yields an
        // empty value.
        if (words_[i].rfind(name + "=", 0) == 0) {
            std::string value = words_[i].substr(name.size() + 1);
            words_.erase(words_.begin() + static_cast<long>(i));
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> Args::take_optional() {
    for (size_t i = 0; i < words_.size(); ++i) {
        // A word longer than two characters that begins with "--" is skipped as an option, while a
        // bare "--" or "-" counts as a positional word.
        if (words_[i].rfind("--", 0) == 0 && words_[i].size() > 2) continue;
        std::string word = words_[i];
        words_.erase(words_.begin() + static_cast<long>(i));
        return word;
    }
    return std::nullopt;
}

std::string Args::take(const char* what) {
    std::optional<std::string> word = take_optional();
    if (!word) throw UsageError(std::string("missing ") + what);
    return *word;
}

void Args::finish() const {
    if (words_.empty()) return;
    const std::string& word = words_.front();
    throw UsageError(word.rfind("--", 0) == 0 ? "unknown option " + word
                                              : "unexpected argument '" + word + "'");
}

bool take_keep_owners(Args& args) {
    const bool keep = args.take_flag("--keep-owners");
    const bool drop = args.take_flag("--no-keep-owners");
    if (keep && drop) throw UsageError("--keep-owners and --no-keep-owners exclude each other");
    // With neither flag given, owners are kept only when the effective user id is 0.
    return keep || (!drop && geteuid() == 0);
}

}  // namespace cli
