// A stable fingerprint of this machine for the install report: SHA-256 over
// the processor identification, the network adapters' hardware addresses
// and the first disk's model and serial number. Sources the machine does
// not offer are left out.
#pragma once

#include <string>
#include <vector>

namespace backup {

struct FingerprintSources {
    // cpuid leaves 1, 3, 0x80000002..4: 16 bytes each (EAX, EBX, ECX, EDX).
    std::string cpu;
    // Each adapter's hardware address (its own length), in the system's order.
    std::vector<std::string> adapters;
    // The first disk's model (40 bytes) then serial (20 bytes), space padded;
    // empty when no disk tells them.
    std::string disk;
};

FingerprintSources gather_fingerprint_sources();
// 64 lower-case hexadecimal digits.
std::string fingerprint_of(const FingerprintSources& sources);
std::string machine_fingerprint();

}  // namespace backup
