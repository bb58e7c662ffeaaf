// Grid sizes: how many blocks cover a number of items.
#pragma once

// ceil(extent / per_block): the quotient, plus 1 when a remainder is left. Both must be positive.
constexpr unsigned int blocks_to_cover(int extent, int per_block) {
    return static_cast<unsigned int>(extent / per_block + (extent % per_block != 0 ? 1 : 0));
}
