// The five XML entities, for the documents the program writes by hand
// (settings files and reports keep their exact text form).
#pragma once

#include <string>

namespace backup {

// Appends `text` with & < > ' " written as entities.
void append_xml_escaped(std::string& out, const std::string& text);

}  // namespace backup
