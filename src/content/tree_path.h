// Paths inside stored trees and catalogue records separate components with a
// backslash (the stored form); the program works with "/". These two turn
// one form into the other, and are the only places that do.
#pragma once

#include <string>
#include <string_view>

namespace backup {

// "\data\x" for "/data/x".
std::string tree_form(std::string_view path);
// "/data/x" for the tree path "/data\x" that walks of stored trees give.
std::string native_form(std::string_view tree_path);

}  // namespace backup
