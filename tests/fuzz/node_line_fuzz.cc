// Fuzzes the node line reader over a whole listing: every line must move the
// reader forward and never past the end, and a node read back must print.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/content/node.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    using namespace backup;
    fuzz::scratch_dir();
    const std::string_view listing(reinterpret_cast<const char*>(bytes), size);
    size_t offset = 0;
    while (offset < listing.size()) {
        Node node;
        const size_t used = parse_node_line(listing.substr(offset), node);
        if (used == 0 || used > listing.size() - offset) std::abort();
        offset += used;
        (void)node_line(node);
    }
    return 0;
}
