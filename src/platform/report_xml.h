// The text of one report: a "sic" element whose children hold text, in the
// layout the settings files are written in (declaration line, 3-space
// indent, the five entities escaped), as UTF-8.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace backup {

// (element name, text) in document order.
using ReportFields = std::vector<std::pair<std::string, std::string>>;

std::string report_document(const ReportFields& fields);

}  // namespace backup
