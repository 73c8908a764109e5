// Delivery of one report: a fresh TCP connection to the report server, the
// text written whole, then closed. Nothing is read back.
#pragma once

#include <string>

namespace backup {

// Tries each resolved address of host:port until one accepts. Every failure
// is swallowed; returns whether the text went out.
bool send_report_to(const std::string& host, const std::string& port,
                    const std::string& text) noexcept;

}  // namespace backup
