// Times velt_GaussianFilter_RGBA on a half-float picture (1920x1080 by default) on the CPU build
// and, in the same run, a plain single-threaded C++ loop doing the same recursions, roundings and
// transposes in the order in which the stand-in runs the CUDA threads (column after column), and
// prints both medians and their ratio, with the stand-in's default workers and with one. The two
// results must agree bit for bit.
//   gaussian_filter_bench [--runs N] [--width W] [--height H] [--sigma S] [--threads T]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "gaussian_coefficients.h"
#include "median_time.h"
#include "velt_cuda.h"

namespace {

constexpr int half_format = 0;

// ---- The plain loop ------------------------------------------------------------------------

float from_half(uint16_t word) {
    return __half2float(__ushort_as_half(word));
}
uint16_t to_half(float value) {
    return __half_as_ushort(__float2half_rn(value));
}

// Filters the columns of a w x h half picture from `in` into `out` (both 4 halves a pixel).
void filter_columns(const uint16_t* in, uint16_t* out, unsigned int w, unsigned int h,
                    const gaussian_coefficients& k, bool scaled, float gain) {
    const size_t stride = 4 * size_t{w};
    for (unsigned int x = 0; x < w; ++x) {
        const uint16_t* column_in = in + 4 * size_t{x};
        uint16_t* column_out = out + 4 * size_t{x};
        for (unsigned int c = 0; c < 4; ++c) {
            float xp = from_half(column_in[c]);
            float yp = k.coefp * xp, yb = yp;
            for (unsigned int y = 0; y < h; ++y) {
                const float xc = from_half(column_in[y * stride + c]);
                const float yc = k.a0 * xc + k.a1 * xp - k.b1 * yp - k.b2 * yb;
                column_out[y * stride + c] = to_half(yc);
                xp = xc;
                yb = yp;
                yp = yc;
            }
            float xn = from_half(column_in[(h - 1) * stride + c]), xa = xn;
            float yn = k.coefn * xn, ya = yn;
            for (unsigned int y = h; y-- > 0;) {
                const float xc = from_half(column_in[y * stride + c]);
                const float yc = k.a2 * xn + k.a3 * xa - k.b1 * yn - k.b2 * ya;
                xa = xn;
                xn = xc;
                ya = yn;
                yn = yc;
                float sum = from_half(column_out[y * stride + c]) + yc;
                if (scaled) sum = sum * gain;
                column_out[y * stride + c] = to_half(sum);
            }
        }
    }
}

void transpose(const uint16_t* in, uint16_t* out, unsigned int w, unsigned int h) {
    for (unsigned int y = 0; y < h; ++y) {
        for (unsigned int x = 0; x < w; ++x)
            std::memcpy(&out[(size_t{x} * h + y) * 4], &in[(size_t{y} * w + x) * 4], 8);
    }
}

void plain_filter(const uint16_t* src, uint16_t* dst, uint16_t* tmp, unsigned int w, unsigned int h,
                  const gaussian_coefficients& k, float gain) {
    filter_columns(src, tmp, w, h, k, false, 1.0f);
    transpose(tmp, dst, w, h);
    filter_columns(dst, tmp, h, w, k, true, gain);
    transpose(tmp, dst, h, w);
}

// ---- Device memory ---------------------------------------------------------------------

uint16_t* device_halves(size_t count) {
    void* memory = nullptr;
    if (cudaMalloc(&memory, count * sizeof(uint16_t)) != cudaSuccess) {
        std::fprintf(stderr, "cannot allocate %zu bytes\n", count * sizeof(uint16_t));
        std::exit(1);
    }
    return static_cast<uint16_t*>(memory);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5, threads = 256;
    unsigned int width = 1920, height = 1080;
    float sigma = 5.0f;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const bool has_value = i + 1 < argc;
        if (option == "--runs" && has_value) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (option == "--width" && has_value) {
            width = static_cast<unsigned int>(std::max(1, std::atoi(argv[++i])));
        } else if (option == "--height" && has_value) {
            height = static_cast<unsigned int>(std::max(1, std::atoi(argv[++i])));
        } else if (option == "--sigma" && has_value) {
            sigma = std::strtof(argv[++i], nullptr);
        } else if (option == "--threads" && has_value) {
            threads = std::clamp(std::atoi(argv[++i]), 1, 1024);
        } else {
            std::fprintf(stderr,
                         "usage: gaussian_filter_bench [--runs N] [--width W] [--height H] [--sigma S] "
                         "[--threads T]\n");
            return option == "--help" ? 0 : 2;
        }
    }

    const size_t halves = size_t{width} * height * 4;
    uint16_t* src = device_halves(halves);
    uint16_t* dst = device_halves(halves);
    uint16_t* tmp = device_halves(halves);
    // A smooth colour field with grain, alpha 1.
    for (size_t i = 0; i < halves / 4; ++i) {
        const float x = static_cast<float>(i % width) / static_cast<float>(width);
        const float y = static_cast<float>(i / width) / static_cast<float>(height);
        const float grain = static_cast<float>((i * 2654435761u) >> 24) / 1024.0f;
        const float rgba[4] = {x + grain, y, 1.0f - x * y, 1.0f};
        for (int c = 0; c < 4; ++c) src[4 * i + c] = to_half(rgba[c]);
    }
    const float gain = 1.0f;
    std::vector<uint16_t> plain_dst(halves), plain_tmp(halves);
    const double plain = median_ms(runs, [&] {
        plain_filter(src, plain_dst.data(), plain_tmp.data(), width, height,
                     rgba_gaussian_coefficients(sigma), gain);
    });

    std::printf("%ux%u half RGBA, sigma %g, %d threads a block, median of %d runs each\n", width, height,
                sigma, threads, runs);
    for (unsigned int workers : {cuda_cpu::testing::default_worker_count(), 1u}) {
        cuda_cpu::testing::set_worker_count(workers);
        std::memset(dst, 0, halves * sizeof(uint16_t));
        int result = 0;
        const double stand_in = median_ms(runs, [&] {
            result |=
                velt_GaussianFilter_RGBA(half_format, src, half_format, dst, tmp, static_cast<int>(width),
                                         static_cast<int>(height), sigma, gain, threads);
        });
        const bool agree = result == 0 && std::memcmp(dst, plain_dst.data(), halves * sizeof(uint16_t)) == 0;
        std::printf(
            "velt_GaussianFilter_RGBA  workers %u  stand-in %8.2f ms  plain loop %8.2f ms  ratio %5.2f  %s\n",
            workers, stand_in, plain, stand_in / plain, agree ? "results agree" : "RESULTS DIFFER");
    }
    cudaFree(src);
    cudaFree(dst);
    cudaFree(tmp);
    return 0;
}
