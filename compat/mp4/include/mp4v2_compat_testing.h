// Test access to the MP4 writer: large-file layouts without writing gigabytes.
#pragma once

#include <cstdint>

#include "mp4v2_compat.h"

namespace mp4compat::testing {

// Adds `bytes` of unreferenced media data (a hole in the file) after the samples written so far.
bool skipMediaData(MP4FileHandle file, uint64_t bytes);

}  // namespace mp4compat::testing
