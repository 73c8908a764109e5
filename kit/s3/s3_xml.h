// Just enough XML for S3's answers: the text of the first element of a name
// and each element of a name in turn. The answers are flat and generated,
// so no general parser is needed; the five predefined entities are decoded.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kit::s3 {

// The decoded text of the first <name>...</name> in `xml`; empty when none.
std::string xml_text(std::string_view xml, std::string_view name);
// Each <name>...</name>'s inner text, in order.
void for_each_element(std::string_view xml, std::string_view name,
                      const std::function<void(std::string_view)>& visit);

}  // namespace kit::s3
