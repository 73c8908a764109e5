// The element tree of the settings files, the update descriptor and the
// error reports: names, trimmed character data and child elements only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/tstring.h"
#include "src/base/status.h"

namespace backup {

class XmlNode {
  public:
    using Children = std::vector<std::unique_ptr<XmlNode>>;

    XmlNode() = default;
    explicit XmlNode(std::string name, std::string text = {});
    XmlNode(const XmlNode& other);  // deep copy
    XmlNode& operator=(const XmlNode& other);
    XmlNode(XmlNode&&) noexcept = default;
    XmlNode& operator=(XmlNode&&) noexcept = default;
    ~XmlNode() = default;

    const std::string& name() const { return name_; }
    const std::string& text() const { return text_; }
    void set_text(std::string text) { text_ = std::move(text); }
    // Child elements in document order; each owned by this node, so
    // references to them stay valid while more are appended.
    const Children& children() const { return children_; }

    // First child of that name in document order, or null.
    XmlNode* find(std::string_view name);
    const XmlNode* find(std::string_view name) const;
    // The first child of that name, appended when missing.
    XmlNode& find_or_append(std::string_view name);

    // A missing child, or one with empty text, gives the default.
    std::string get(std::string_view name, std::string_view fallback = {}) const;
    // Text that is not an unsigned 32-bit decimal number gives the default too.
    uint32_t get_uint(std::string_view name, uint32_t fallback) const;

    // Replace the text of the first child of that name (appended when missing).
    XmlNode& set(std::string_view name, std::string text);
    XmlNode& set_uint(std::string_view name, uint32_t value);

    XmlNode& append(XmlNode child);
    XmlNode& append(std::string name, std::string text = {});

    // Drops the text and every child.
    void clear();

    // The document: declaration line, then this node as root, 3-space
    // indents, the five entities escaped.
    std::string to_text() const;
    // to_text() as UTF-8, written atomically (see atomic_file.h).
    Status write_file(const std::string& path) const;
    // The JSON object form of the children (used by error reports).
    rtl::U8String to_json() const;

    // The first top-level element of a document; none when the file is
    // missing or does not parse.
    static std::optional<XmlNode> read_file(const std::string& path);
    static std::optional<XmlNode> read_string(std::string_view document);
    // The parser's words for a document that does not parse, with the byte
    // where it gave up ("Start-end tags mismatch at byte 120"); empty when
    // it parses.
    static std::string parse_problem(std::string_view document);

  private:
    std::string name_;
    std::string text_;
    Children children_;
};

}  // namespace backup
