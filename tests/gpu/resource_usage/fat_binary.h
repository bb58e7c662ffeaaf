// Reads which GPU images nvcc linked into a shared library: the fat binaries of its .nv_fatbin
// section, each a list of images of machine code (a cubin for one sm_XY) or PTX (compute_XY).
#pragma once

#include <string>
#include <vector>

struct fat_binary_image {
    bool machine_code = false;      // false: PTX, compiled by the driver when the library loads
    unsigned int architecture = 0;  // 10 x major + minor: 75 for sm_75, 120 for sm_120
};

// One kernel unit's images.
using fat_binary = std::vector<fat_binary_image>;

// The fat binaries in `library`; false with `error` when the file is not a 64-bit ELF file with
// a .nv_fatbin section or its fat binaries cannot be read whole.
bool read_fat_binaries(const std::string& library, std::vector<fat_binary>& binaries, std::string& error);
