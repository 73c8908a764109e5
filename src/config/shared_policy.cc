/*
 * Separates the shared elements of a "global" settings tree from the local ones. shared_policy
 * copies them out to offer to peers. policy_refusal checks a received copy's numbers against the
 * header's limits, and with_shared_policy merges an accepted copy into the local tree. All three
 * rely on is_shared_setting to tell the two kinds apart.
 */
#include "src/config/shared_policy.h"

#include <array>
#include <charconv>
#include <optional>
#include <set>

namespace backup {
namespace {

constexpr std::array<std::string_view, 3> kShared = {"clean", "mail", "revised_version"};

std::optional<uint32_t> read_number(const XmlNode& parent, std::string_view name) {
    const XmlNode* node = parent.find(name);
    if (node == nullptr) return std::nullopt;
    const std::string& text = node->text();
    uint32_t value = 0;
    // from_chars takes no sign, space or "+", and reports a value past 32 bits as out of range;
    // requiring the whole text to be used turns "12a" away.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Empty when `name` under `parent` is a number in [low, high].
std::string range_refusal(const XmlNode& parent, std::string_view name, uint32_t low,
                          uint32_t high) {
    const std::optional<uint32_t> value = read_number(parent, name);
    if (!value) return std::string(name) + " is missing or not a number";
    if (*value < low || *value > high)
        return std::string(name) + " " + std::to_string(*value) + " is outside " +
               std::to_string(low) + " to " + std::to_string(high);
    return {};
}

}  // namespace

bool is_shared_setting(std::string_view name) {
    for (std::string_view shared : kShared)
        if (name == shared) return true;
    return false;
}

XmlNode shared_policy(const XmlNode& global) {
    XmlNode policy(global.name());
    std::set<std::string> taken;
    for (const auto& child : global.children())
        if (is_shared_setting(child->name()) && taken.insert(child->name()).second)
            policy.append(*child);
    return policy;
}

std::string policy_refusal(const XmlNode& received) {
    if (std::string why = range_refusal(received, "revised_version", 1, kMaxPushedRevision);
        !why.empty())
        return why;
    const XmlNode* clean = received.find("clean");
    if (clean == nullptr) return "it carries no clean policy";
    std::string why = range_refusal(*clean, "expire_months", kMinExpireMonths, kMaxExpireMonths);
    // Checks run in a fixed order and stop at the first refusal, so only one reason is reported.
    if (why.empty()) why = range_refusal(*clean, "interval", kMinCleanInterval, kMaxCleanInterval);
    for (std::string_view keep : {"keep_last", "keep_daily", "keep_weekly", "keep_monthly"})
        if (why.empty() && clean->find(keep) != nullptr)
            why = range_refusal(*clean, keep, 0, kMaxKeepCount);
    if (!why.empty()) return why;
    // The mail element is optional, and so is its port (a default applies).
    const XmlNode* mail = received.find("mail");
    // get() gives empty text for an absent port and for an empty one, so both are let through.
    if (mail != nullptr && !mail->get("imap_port").empty())
        return range_refusal(*mail, "imap_port", 1, 65535);
    return {};
}

XmlNode with_shared_policy(const XmlNode& local, const XmlNode& received) {
    XmlNode merged(local.name(), local.text());
    std::set<std::string> placed;
    const auto place = [&](const std::string& name) {
        // Each shared name is placed only once: a second local element of that name is dropped.
        if (!placed.insert(name).second) return;
        if (const XmlNode* theirs = received.find(name)) merged.append(*theirs);
    };
    // Example: local [workers, clean, clean, servers] with received [mail, clean] gives [workers,
    // received clean, servers, received mail].
    for (const auto& child : local.children()) {
        if (is_shared_setting(child->name()))
            place(child->name());
        else
            merged.append(*child);
    }
    // Shared elements missing from the local tree follow at the end, in kShared's order.
    for (std::string_view name : kShared) place(std::string(name));
    return merged;
}

}  // namespace backup
