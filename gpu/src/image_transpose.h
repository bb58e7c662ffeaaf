// Transposes of the Gaussian filters: the width x height image `src` becomes the height x width
// image `dst` (dst[c x height + r] = src[r x width + c]). Launched on the default stream; a refused
// launch shows only through cudaGetLastError. width and height must be positive.
#pragma once

// Half RGBA pixels (8 bytes, moved as two 32-bit words).
void cuda_transpose_ui2(void* src, void* dst, int width, int height);
// float4 pixels.
void cuda_transpose_f4(void* src, void* dst, int width, int height);
