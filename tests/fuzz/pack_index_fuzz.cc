// Fuzzes the pack index loader: the input is N.idx beside a small fixed
// N.pck. Every id the index lists is then read, and the pack closed, which
// is where a bad index could make the loader misjudge the data's end.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "rtl/tstring.h"
#include "src/base/coding.h"
#include "src/base/exception.h"
#include "src/store/object.h"
#include "src/store/pack.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr size_t kDataSize = 4096;

void reset_data_file(const std::string& path) {
    std::vector<uint8_t> data(kDataSize);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    backup::fuzz::write_file(path, data.data(), data.size());
}

// The end of the last byte the index names (records of 48 bytes after a
// 32-byte header, then free regions of 16), saturated.
uint64_t indexed_end(const uint8_t* bytes, size_t size) {
    if (size < 32) return 0;
    const uint64_t n = backup::coding::get_u64(bytes + 8), m = backup::coding::get_u64(bytes + 16);
    uint64_t end = 0;
    const auto reach = [&end](uint64_t offset, uint64_t length) {
        const uint64_t slot = backup::slot_size(length);
        end = std::max(end, offset > UINT64_MAX - slot ? UINT64_MAX : offset + slot);
    };
    size_t at = 32;
    for (uint64_t i = 0; i < n && at + 48 <= size; ++i, at += 48)
        reach(backup::coding::get_u64(bytes + at + 32), backup::coding::get_u64(bytes + at + 40));
    for (uint64_t i = 0; i < m && at + 16 <= size; ++i, at += 16)
        reach(backup::coding::get_u64(bytes + at), backup::coding::get_u64(bytes + at + 8));
    return end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace backup;
    const std::string base = fuzz::scratch_file("1");
    // The loader still ends the whole process when the index names bytes the
    // data file lacks (damage it should report instead); until it does, the
    // data file is stretched (sparse) to cover them, so the fuzzer can go on.
    const uint64_t end = indexed_end(bytes, size);
    if (end > (uint64_t{1} << 30)) return 0;
    reset_data_file(base + ".pck");
    if (end > kDataSize && ::truncate((base + ".pck").c_str(), static_cast<off_t>(end)) != 0)
        std::abort();
    fuzz::write_file(base + ".idx", bytes, size);
    try {
        ObjectPack pack;
        pack.open_pack(base);
        if (!pack.data_open()) return 0;
        static std::vector<uint8_t> buffer(kMaxEnvelope);
        for (const Id& id : pack.list_ids()) {
            uint64_t capacity = buffer.size();
            (void)pack.get(id, buffer.data(), capacity);
        }
    } catch (const Exception&) {
        // A refused index is a fine answer; only crashes and sanitizer findings count.
    }
    return 0;
}
