/*
 * Parses layout size text with one rule for every token: the three keywords map to their negative
 * constants, and a decimal that begins with an ASCII digit becomes a pixel count rounded half up.
 * parse_size_value trims blanks and accepts exactly one token. parse_sides splits on blanks and
 * accepts one to four tokens, which it spreads over the four sides.
 */
#include "ui/size_value.h"

#include <charconv>
#include <cmath>
#include <string>
#include <vector>

namespace ui {
namespace {

bool is_blank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Each end is trimmed on its own, so an all-blank text gives an empty view, and parse_token
// rejects that.
QStringView trimmed_blanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && is_blank(text[begin])) ++begin;
    while (end > begin && is_blank(text[end - 1])) --end;
    return text.sliced(begin, end - begin);
}

std::vector<QStringView> split_blanks(QStringView text) {
    std::vector<QStringView> tokens;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_blank(text[i])) ++i;
        const qsizetype start = i;
        while (i < text.size() && !is_blank(text[i])) ++i;
        if (i > start) tokens.push_back(text.sliced(start, i - start));
    }
    return tokens;
}

// A whole token: a keyword or a decimal number that begins with a digit.
std::optional<int> parse_token(QStringView token) {
    if (token == u"auto") return kSizeAuto;
    if (token == u"parent") return kSizeParent;
    if (token == u"content") return kSizeContent;
    // Requiring an ASCII digit first rules out signs and leading points before from_chars runs, so
    // "-3" and ".5" never parse.
    if (token.isEmpty() || !token[0].isDigit() || token[0].unicode() > 0x7f) return std::nullopt;
    const std::string ascii = token.toLatin1().toStdString();
    double number = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), number);
    // A partial parse such as "12px" leaves end short of the string and is rejected.
    if (error != std::errc() || end != ascii.data() + ascii.size()) return std::nullopt;
    // For example, "2.5" gives 3 and "2.4" gives 2.
    const double rounded = std::floor(number + 0.5);                      // halves up
    if (!(rounded <= static_cast<double>(INT_MAX))) return std::nullopt;  // no silent overflow
    return static_cast<int>(rounded);
}

}  // namespace

std::optional<int> parse_size_value(QStringView text) {
    const QStringView token = trimmed_blanks(text);
    for (QChar c : token)
        if (is_blank(c)) return std::nullopt;  // only blanks may follow the value
    return parse_token(token);
}

std::optional<Sides> parse_sides(QStringView text) {
    const std::vector<QStringView> tokens = split_blanks(text);
    if (tokens.empty() || tokens.size() > 4) return std::nullopt;
    std::vector<int> values;
    for (QStringView token : tokens) {
        const std::optional<int> value = parse_token(token);
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    switch (values.size()) {
        case 1:
            return Sides{values[0], values[0], values[0], values[0]};
        case 2:
            // Two values are vertical then horizontal: "4 8" gives left 8, top 4, right 8, bottom
            // 4.
            return Sides{values[1], values[0], values[1], values[0]};
        case 3:
            return Sides{values[1], values[0], values[1], values[2]};
        default:
            // Four values run top, right, bottom, left, so values[3] becomes left.
            return Sides{values[3], values[0], values[1], values[2]};
    }
}

}  // namespace ui
