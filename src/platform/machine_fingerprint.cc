#include "src/platform/machine_fingerprint.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "src/crypto/sha.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace backup {
namespace {

constexpr size_t kModelBytes = 40;
constexpr size_t kSerialBytes = 20;
constexpr unsigned kApicIdMask = 0x00ffffffu;

std::string cpu_words() {
    std::string words;
#if defined(__x86_64__) || defined(__i386__)
    for (const unsigned leaf : {1u, 3u, 0x80000002u, 0x80000003u, 0x80000004u}) {
        unsigned regs[4] = {};
        // A leaf the processor lacks reads as zeros, as the instruction gives them.
        __get_cpuid_count(leaf, 0, &regs[0], &regs[1], &regs[2], &regs[3]);
        // Leaf 1 names the core that answered in EBX's top byte (its APIC
        // id); left in, the fingerprint would change with the core.
        if (leaf == 1) regs[1] &= kApicIdMask;
        words.append(reinterpret_cast<const char*>(regs), sizeof regs);
    }
#endif
    return words;
}

// Loopback has no hardware address worth the name; the platform's adapter
// list never held it either.
std::vector<std::string> adapter_addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
        if (entry->ifa_flags & IFF_LOOPBACK) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen == 0) continue;
        addresses.emplace_back(reinterpret_cast<const char*>(link->sll_addr), link->sll_halen);
    }
    return addresses;
}

std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

// The serial udev recorded for the block device "major:minor".
std::string udev_serial(const std::string& device_numbers) {
    std::ifstream in("/run/udev/data/b" + device_numbers);
    const std::string key = "E:ID_SERIAL_SHORT=";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return line.substr(key.size());
    }
    return {};
}

// Physical disks have a "device" link; loop, ram and mapper devices do not.
std::string first_disk_identity() {
    std::error_code ec;
    std::vector<std::filesystem::path> disks;
    for (const auto& entry : std::filesystem::directory_iterator("/sys/block", ec)) {
        if (std::filesystem::exists(entry.path() / "device", ec)) disks.push_back(entry.path());
    }
    if (disks.empty()) return {};
    const auto disk = *std::min_element(disks.begin(), disks.end());
    const std::string model = trimmed(first_line(disk / "device" / "model"));
    if (model.empty()) return {};
    std::string serial = trimmed(first_line(disk / "device" / "serial"));
    if (serial.empty()) serial = udev_serial(first_line(disk / "dev"));
    return padded(model, kModelBytes) + padded(serial, kSerialBytes);
}

}  // namespace

FingerprintSources gather_fingerprint_sources() {
    FingerprintSources sources;
    try {
        sources.cpu = cpu_words();
        sources.adapters = adapter_addresses();
        sources.disk = first_disk_identity();
    } catch (...) {
        // a source that fails is a source left out
    }
    return sources;
}

std::string fingerprint_of(const FingerprintSources& sources) {
    Sha256 hash;
    hash.update(sources.cpu);
    for (const std::string& address : sources.adapters) hash.update(address);
    hash.update(sources.disk);
    return to_hex(hash.finish());
}

std::string machine_fingerprint() {
    return fingerprint_of(gather_fingerprint_sources());
}

}  // namespace backup
