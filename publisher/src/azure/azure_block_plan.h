// How a file is cut into the blocks of a block blob, and what its commit carries.
#pragma once

#include <cstdint>
#include <string>

// The service takes at most this many blocks per blob.
inline constexpr uint64_t max_blob_blocks = 50000;

struct block_plan {
    uint64_t block_size;   // 1 MiB, or 4 MiB for files that need more than 50000 such blocks
    uint64_t block_count;  // the last block carries what remains
    bool fits() const { return block_count <= max_blob_blocks; }
    // Length of block `index` (full blocks, the remainder in the last one).
    uint64_t length_of(uint64_t index, uint64_t file_size) const;
};

block_plan plan_blocks(uint64_t file_size);

// The content type a blob gets from its name (letters compared without case, anywhere in
// the name): ".JPG" gives "image/jpeg", else ".MOV" or ".MP4" give "video/mp4"; null when
// none applies and the service keeps its default.
const char* blob_content_type(const std::string& blob_name);

// The Put Block List body naming blocks 0 .. block_count-1 as the latest versions.
std::string block_list_body(int block_count);
