// Sampling of float planes for the optical-flow kernels: mirrored bilinear reads at normalised
// coordinates, in the kernels' own arithmetic (no texture units).
//
// Coordinates decide which pixels are read, so they are formed with the _rn intrinsics and
// converted with __float2int_rz: both builds then read the same pixels (see gpu/README.md).
#pragma once

// An index before the plane reflected about its first sample (-1 -> 1), one after it about its
// far edge (n -> n - 1), then clamped into the plane: one reflection does not bring back an
// index from further out than the plane is long, nor every neighbour of a plane of one or two
// samples. Written so that no step overflows, also for the saturated indices of infinite
// coordinates.
__device__ __forceinline__ int mirror_index(int i, int n) {
    if (i < 0) return i < 1 - n ? n - 1 : -i;
    if (i >= n) {
        const int reflected = (n - 1) - (i - n);
        return reflected < 0 ? 0 : reflected;
    }
    return i;
}

// The plane (width x height, `stride` floats a row) sampled bilinearly at normalised (u, v),
// pixel (x, y) having its centre at ((x + 0.5) / width, (y + 0.5) / height).
__device__ __forceinline__ float FetchBilinearMirror(const float* plane, int width, int height, int stride,
                                                     float u, float v) {
    const float px = __fsub_rn(__fmul_rn(u, __int2float_rn(width)), 0.5f);
    const float py = __fsub_rn(__fmul_rn(v, __int2float_rn(height)), 0.5f);
    // The pair of columns (rows) around px (py) starts at floor(px), the pixel whose weight fx
    // measures from. Truncating px and px + 1 toward zero instead picks a wrong pair before the
    // first pixel centre and wherever px + 1 rounds up to the next integer: a pixel sampled at
    // its own centre then returns its neighbour.
    const float left = floorf(px);
    const float top = floorf(py);
    const float fx = __fsub_rn(px, left);
    const float fy = __fsub_rn(py, top);
    const int x0 = mirror_index(__float2int_rz(left), width);
    const int x1 = mirror_index(__float2int_rz(__fadd_rn(left, 1.0f)), width);
    const int y0 = mirror_index(__float2int_rz(top), height);
    const int y1 = mirror_index(__float2int_rz(__fadd_rn(top, 1.0f)), height);

    const float* row0 = plane + static_cast<size_t>(y0) * stride;
    const float* row1 = plane + static_cast<size_t>(y1) * stride;
    const float a = row0[x0] + (row0[x1] - row0[x0]) * fx;
    const float b = row1[x0] + (row1[x1] - row1[x0]) * fx;
    return a + (b - a) * fy;
}

// Normalised coordinate of the centre of pixel i of n: (i + 0.5) / n.
__device__ __forceinline__ float pixel_centre(int i, int n) {
    return __fdiv_rn(__fadd_rn(__int2float_rn(i), 0.5f), __int2float_rn(n));
}
