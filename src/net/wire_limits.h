// Upper bounds on every length a peer announces. A length is checked against
// these before anything is allocated for it; a peer that exceeds one loses
// its connection, since the stream can no longer be trusted to be in step.
#pragma once

#include <cstddef>
#include <cstdint>

namespace backup::net {

// Names, paths, times, device and machine texts, message names.
inline constexpr uint32_t kMaxNameText = 64 * 1024;
// The free-form log text of a backup record.
inline constexpr uint32_t kMaxLogText = 1024 * 1024;
// The largest envelope (4 MiB payload + 48-byte header); also bounds
// message data, which the settings push keeps far smaller.
inline constexpr uint64_t kMaxEnvelope = 0x400030;
inline constexpr uint32_t kMaxMessageData = 0x400030;
// Elements of one list, and the bytes all its texts may take together.
inline constexpr uint32_t kMaxListCount = 1u << 20;
inline constexpr uint64_t kMaxListBytes = 64ull * 1024 * 1024;
// A request body: a write of the largest envelope fits with room to spare;
// anything beyond is no request this protocol makes.
inline constexpr uint64_t kMaxBodyLength = 64ull * 1024 * 1024;

}  // namespace backup::net
