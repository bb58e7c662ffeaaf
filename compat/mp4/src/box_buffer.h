// Big-endian serialisation of boxes into memory: each box is opened with a size placeholder,
// filled, and closed, which patches its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mp4compat {

class BoxBuffer {
  public:
    void u8(uint8_t value) { bytes_.push_back(value); }
    void u16(uint16_t value);
    void u24(uint32_t value);
    void u32(uint32_t value);
    void u64(uint64_t value);
    void fourcc(std::string_view code);  // four characters
    void append(const uint8_t* data, size_t size);
    void zeros(size_t count) { bytes_.insert(bytes_.end(), count, 0); }

    // Opens a box of the given type; a full box also takes its version and flags.
    void open(std::string_view type);
    void openFull(std::string_view type, uint8_t version, uint32_t flags);
    // Closes the innermost open box, writing its size.
    void close();

    // An MPEG-4 descriptor (tag and a four-byte size field), closed by closeDescriptor.
    void openDescriptor(uint8_t tag);
    void closeDescriptor();

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

  private:
    void patch32(size_t at, uint32_t value);

    std::vector<uint8_t> bytes_;
    std::vector<size_t> openBoxes_;
    std::vector<size_t> openDescriptors_;
};

}  // namespace mp4compat
