// The host's colour matrix and how the scopes apply it.
#pragma once

// Four rows of (r, g, b, offset): 0 luma Y, 1 chroma U, 2 chroma V, 3 unused. All zeros until
// the host sets it.
__device__ float statsMatrix16[16];

constexpr unsigned int matrix_luma_row = 0;
constexpr unsigned int matrix_u_row = 1;
constexpr unsigned int matrix_v_row = 2;

// One row, read once per thread.
struct matrix_row {
    float r, g, b, offset;

    __device__ static matrix_row load(unsigned int row) {
        const float* m = statsMatrix16 + 4 * row;
        return {m[0], m[1], m[2], m[3]};
    }
    // r x R + g x G + b x B + offset, in that order and unfused: the result decides levels and
    // cells, so both builds must round it alike.
    __device__ float apply(float red, float green, float blue) const {
        return __fadd_rn(__fadd_rn(__fadd_rn(__fmul_rn(r, red), __fmul_rn(g, green)), __fmul_rn(b, blue)),
                         offset);
    }
};
