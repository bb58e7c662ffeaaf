/*
 * Serialises values big-endian into a growing byte vector, each wider integer built from u8 calls
 * with the high byte first. Boxes and descriptors begin with a zero size placeholder whose
 * position is pushed on a stack. close and closeDescriptor pop the innermost position and patch
 * the size once the contents are written, so opens and closes must nest, and each close needs a
 * matching earlier open of the same kind.
 */
#include "box_buffer.h"

namespace mp4compat {

void BoxBuffer::u16(uint16_t value) {
    u8(static_cast<uint8_t>(value >> 8));
    u8(static_cast<uint8_t>(value));
}

void BoxBuffer::u24(uint32_t value) {
    u8(static_cast<uint8_t>(value >> 16));
    u16(static_cast<uint16_t>(value));
}

void BoxBuffer::u32(uint32_t value) {
    u16(static_cast<uint16_t>(value >> 16));
    u16(static_cast<uint16_t>(value));
}

void BoxBuffer::u64(uint64_t value) {
    u32(static_cast<uint32_t>(value >> 32));
    u32(static_cast<uint32_t>(value));
}

void BoxBuffer::fourcc(std::string_view code) {
    // A code shorter than four characters is padded with spaces, and characters past the fourth
    // are dropped, so every box type takes exactly four bytes.
    for (size_t i = 0; i < 4; ++i) u8(i < code.size() ? static_cast<uint8_t>(code[i]) : ' ');
}

void BoxBuffer::append(const uint8_t* data, size_t size) {
    if (size > 0) bytes_.insert(bytes_.end(), data, data + size);
}

void BoxBuffer::open(std::string_view type) {
    openBoxes_.push_back(bytes_.size());
    u32(0);
    fourcc(type);
}

void BoxBuffer::openFull(std::string_view type, uint8_t version, uint32_t flags) {
    open(type);
    u8(version);
    u24(flags);
}

void BoxBuffer::close() {
    const size_t start = openBoxes_.back();
    openBoxes_.pop_back();
    // The size counts the box's own eight-byte header, so a box closed with nothing written inside
    // it gets size 8.
    patch32(start, static_cast<uint32_t>(bytes_.size() - start));
}

// The size field is always four bytes long (0x80 0x80 0x80 n), which every reader accepts and
// which keeps the layout independent of the contents.
void BoxBuffer::openDescriptor(uint8_t tag) {
    u8(tag);
    openDescriptors_.push_back(bytes_.size());
    u32(0);
}

void BoxBuffer::closeDescriptor() {
    const size_t at = openDescriptors_.back();
    openDescriptors_.pop_back();
    // The length excludes the four size bytes themselves; for example a length of 300 is written
    // as 0x80 0x80 0x82 0x2C, seven bits per byte with the continuation bit set on all but the
    // last.
    const size_t length = bytes_.size() - at - 4;
    bytes_[at] = static_cast<uint8_t>(0x80 | ((length >> 21) & 0x7F));
    bytes_[at + 1] = static_cast<uint8_t>(0x80 | ((length >> 14) & 0x7F));
    bytes_[at + 2] = static_cast<uint8_t>(0x80 | ((length >> 7) & 0x7F));
    bytes_[at + 3] = static_cast<uint8_t>(length & 0x7F);
}

void BoxBuffer::patch32(size_t at, uint32_t value) {
    bytes_[at] = static_cast<uint8_t>(value >> 24);
    bytes_[at + 1] = static_cast<uint8_t>(value >> 16);
    bytes_[at + 2] = static_cast<uint8_t>(value >> 8);
    bytes_[at + 3] = static_cast<uint8_t>(value);
}

}  // namespace mp4compat
