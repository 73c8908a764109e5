// The measured figures of a simulation run, printed as a Markdown table
// (and appended to a file when STOWBOX_SIM_REPORT names one).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace backup::test {

// "min 1.0 / median 2.0 / max 3.0" of the values (rounded to `decimals`).
std::string spread(std::vector<double> values, int decimals = 1);
std::string fixed(double value, int decimals = 1);

class Figures {
  public:
    explicit Figures(std::string title) : title_(std::move(title)) {}
    void add(const std::string& what, const std::string& value) { rows_.emplace_back(what, value); }
    std::string table() const;
    // To standard output, and to the file STOWBOX_SIM_REPORT names if set.
    void publish() const;

  private:
    std::string title_;
    std::vector<std::pair<std::string, std::string>> rows_;
};

}  // namespace backup::test
