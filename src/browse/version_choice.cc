/*
 * Resolves a user's version name against a list of backups by trying, in turn, "latest", a time
 * start (a date, an hour, a minute or a full time) and a hex id start. Only the id path can report
 * several candidates instead of one choice.
 */
#include "src/browse/version_choice.h"

#include <algorithm>
#include <cctype>

#include "src/browse/browse.h"

namespace backup {
namespace {

bool is_hex(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// "2026-12-17", "2026-12-17 10", "2026-12-17 10:30": a start of a time text.
bool is_time_start(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-dd dd:dd:dd";
    // Since i stays below text.size(), which is at most kShape.size(), both indexes below stay in
    // range.
    if (text.size() < 10 || text.size() > kShape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if ((kShape[i] == 'd') != digit || (!digit && kShape[i] != text[i])) return false;
    }
    // Only cuts at field ends count: "2026-12-17 1" has length 12 and is refused.
    return text.size() == 10 || text.size() == 13 || text.size() == 16 ||
           text.size() == kShape.size();
}

// The last version whose time text starts with `start`.
std::optional<BackupInfo> last_within(const std::vector<BackupInfo>& versions,
                                      std::string_view start) {
    std::vector<BackupInfo> within;
    for (const BackupInfo& v : versions)
        if (v.time.view().substr(0, start.size()) == start) within.push_back(v);
    return latest_version(within);
}

}  // namespace

VersionChoice choose_version(const std::vector<BackupInfo>& versions, std::string_view name) {
    if (name == "latest") return {latest_version(versions), {}};
    std::string time(name);
    // Accepts the ISO form "2026-12-17T10:30" by turning its separator into the space that the
    // stored times use.
    if (time.size() > 10 && time[10] == 'T') time[10] = ' ';
    if (is_time_start(time)) return {last_within(versions, time), {}};
    // A name that is neither a time nor hex gives an empty choice, with nothing chosen and no
    // candidates.
    if (!is_hex(name)) return {};
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    VersionChoice choice;
    for (const BackupInfo& v : versions) {
        if (to_hex(v.id).rfind(lower, 0) != 0) continue;
        const bool seen = std::any_of(choice.candidates.begin(), choice.candidates.end(),
                                      [&](const BackupInfo& c) { return c.id == v.id; });
        // An id listed twice counts once, so duplicate entries cannot make a single match look
        // ambiguous.
        if (!seen) choice.candidates.push_back(v);
    }
    if (choice.candidates.size() == 1) {
        choice.chosen = choice.candidates.front();
        choice.candidates.clear();
    }
    return choice;
}

}  // namespace backup
