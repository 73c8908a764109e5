// A Transport over bytes in memory: reads come from a fixed input, writes
// are kept (with the size of every single write, so the buffering of the
// connection above can be observed). No system calls at all.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/net/transport.h"

namespace backup::net {

class MemoryTransport : public Transport {
  public:
    explicit MemoryTransport(std::span<const uint8_t> input = {}, bool keep_output = true)
        : input_(input), keep_output_(keep_output) {}

    // Past the end of the input a read fails like a closed socket ("read", eof).
    void read_exact(uint8_t* data, size_t n) override;
    void write_all(const uint8_t* data, size_t n) override;
    void abort() noexcept override { aborted_ = true; }

    const std::vector<uint8_t>& output() const { return output_; }
    const std::vector<size_t>& write_sizes() const { return write_sizes_; }
    size_t input_left() const { return input_.size() - position_; }
    bool aborted() const { return aborted_; }

  private:
    std::span<const uint8_t> input_;
    size_t position_ = 0;
    bool keep_output_;
    bool aborted_ = false;
    std::vector<uint8_t> output_;
    std::vector<size_t> write_sizes_;
};

}  // namespace backup::net
