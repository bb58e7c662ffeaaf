// Heap images with rows padded to 64 bytes.
#include <cstdlib>
#include <cstring>

#include "veltservices.h"

// The flags and heap arguments are ignored. Any size that is not positive yields null.
extern "C" _image_str* mem_alloc_image(int width, int height, int depth, int, MEM_HEAP_ID) {
    if (width <= 0 || height <= 0 || depth <= 0) return nullptr;
    // 64-bit arithmetic, so width x depth cannot overflow int.
    uint64_t row = static_cast<uint64_t>(width) * static_cast<uint64_t>(depth);
    // For width 1920: 16 x 320 = 5120 bytes, which beats 1920 x 2 = 3840 at depth 2, so the row is
    // 5120, already a multiple of 64.
    uint64_t v210_row = 16ull * ((static_cast<uint64_t>(width) + 5) / 6);
    if (v210_row > row) row = v210_row;
    // Rounds up to a multiple of 64, so a 16-byte row becomes 64.
    row = (row + 63) & ~uint64_t{63};
    // The row must fit the int32 row_bytes field.
    if (row > INT32_MAX) return nullptr;
    uint64_t size = row * static_cast<uint64_t>(height);
    auto* image = static_cast<_image_str*>(std::calloc(1, sizeof(_image_str)));
    if (!image) return nullptr;
    // aligned_alloc requires size to be a multiple of 64, which it is because row is one; the
    // pixels are left uninitialised.
    image->pixels = std::aligned_alloc(64, size);
    if (!image->pixels) {
        std::free(image);
        return nullptr;
    }
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->row_bytes = static_cast<int32_t>(row);
    image->size = size;
    return image;
}

// Frees the pixels and then the header; null is accepted.
extern "C" void img_delete(_image_str* image) {
    if (!image) return;
    std::free(image->pixels);
    std::free(image);
}
