// Builds small H.264 NAL units bit by bit (exp-Golomb codes, trailing bits, emulation
// prevention), so tests can state exactly what a stream says.
#pragma once

#include <cstdint>
#include <vector>

class NalBuilder {
  public:
    NalBuilder& bits(uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bit((value >> i) & 1);
        return *this;
    }
    NalBuilder& ue(uint32_t value) {
        const uint64_t coded = uint64_t{value} + 1;
        int length = 0;
        while ((coded >> length) > 1) ++length;
        bits(0, length);
        return bits(coded, length + 1);
    }
    NalBuilder& se(int32_t value) {
        return ue(value > 0 ? static_cast<uint32_t>(2 * value - 1)
                            : static_cast<uint32_t>(-2 * int64_t{value}));
    }

    // The NAL unit with a four-byte start code, header byte, payload, stop bit and alignment;
    // emulation-prevention bytes are inserted where the payload needs them.
    std::vector<uint8_t> nal(uint8_t header, bool trailingBits = true) const {
        NalBuilder payload = *this;
        if (trailingBits) {
            payload.bit(1);
            while (payload.bitCount_ % 8 != 0) payload.bit(0);
        }
        std::vector<uint8_t> out = {0, 0, 0, 1, header};
        int zeros = 0;
        for (uint8_t byte : payload.bytes_) {
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            out.push_back(byte);
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

  private:
    void bit(uint64_t value) {
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        if (value) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
        ++bitCount_;
    }

    std::vector<uint8_t> bytes_;
    size_t bitCount_ = 0;
};
