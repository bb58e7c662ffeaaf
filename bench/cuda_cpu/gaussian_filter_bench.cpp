// Times velt_GaussianFilter_RGBA on a half-float picture (1920x1080 by default) on the CPU build
// and, in the same run, a plain single-threaded C++ loop doing the same recursions, roundings and
// transposes, once in the order in which the stand-in runs the CUDA threads (column after column)
// and once walking all columns a row at a time (as a CPU filter would), and prints the medians and
// the ratios, with the stand-in's default workers and with one. All results must agree bit for bit.
//   gaussian_filter_bench [--runs N] [--width W] [--height H] [--sigma S] [--threads T]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "gaussian_coefficients.h"
#include "median_time.h"
#include "option_values.h"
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

// Filters `count` neighbouring columns of a w x h half picture from `in` into `out` (both four
// halves a pixel), starting at column `first`, advancing them row by row together.
void filter_column_group(const uint16_t* in, uint16_t* out, unsigned int w, unsigned int h,
                         unsigned int first, unsigned int count, const gaussian_coefficients& k, bool scaled,
                         float gain) {
    const size_t stride = 4 * size_t{w}, values = 4 * size_t{count};
    in += 4 * size_t{first};
    out += 4 * size_t{first};
    std::vector<float> x1(values), y1(values), y2(values);
    for (size_t i = 0; i < values; ++i) {
        x1[i] = from_half(in[i]);
        y1[i] = y2[i] = k.coefp * x1[i];
    }
    for (unsigned int y = 0; y < h; ++y) {
        for (size_t i = 0; i < values; ++i) {
            const float xc = from_half(in[y * stride + i]);
            const float yc = k.a0 * xc + k.a1 * x1[i] - k.b1 * y1[i] - k.b2 * y2[i];
            out[y * stride + i] = to_half(yc);
            x1[i] = xc;
            y2[i] = y1[i];
            y1[i] = yc;
        }
    }
    std::vector<float> x2(values);
    for (size_t i = 0; i < values; ++i) {
        x1[i] = x2[i] = from_half(in[(h - 1) * stride + i]);
        y1[i] = y2[i] = k.coefn * x1[i];
    }
    for (unsigned int y = h; y-- > 0;) {
        for (size_t i = 0; i < values; ++i) {
            const float xc = from_half(in[y * stride + i]);
            const float yc = k.a2 * x1[i] + k.a3 * x2[i] - k.b1 * y1[i] - k.b2 * y2[i];
            x2[i] = x1[i];
            x1[i] = xc;
            y2[i] = y1[i];
            y1[i] = yc;
            float sum = from_half(out[y * stride + i]) + yc;
            if (scaled) sum = sum * gain;
            out[y * stride + i] = to_half(sum);
        }
    }
}

// All columns, in groups of `group` columns (1: column after column, as the stand-in runs the
// CUDA threads; w: every column a row at a time, the way a CPU filter walks memory).
void filter_columns(const uint16_t* in, uint16_t* out, unsigned int w, unsigned int h, unsigned int group,
                    const gaussian_coefficients& k, bool scaled, float gain) {
    for (unsigned int first = 0; first < w; first += group)
        filter_column_group(in, out, w, h, first, std::min(group, w - first), k, scaled, gain);
}

void transpose(const uint16_t* in, uint16_t* out, unsigned int w, unsigned int h) {
    for (unsigned int y = 0; y < h; ++y) {
        for (unsigned int x = 0; x < w; ++x)
            std::memcpy(&out[(size_t{x} * h + y) * 4], &in[(size_t{y} * w + x) * 4], 8);
    }
}

// Columns, transpose, columns with the gain, transpose back; `in_step` walks all columns a row at
// a time instead of one column after the other.
void plain_filter(const uint16_t* src, uint16_t* dst, uint16_t* tmp, unsigned int w, unsigned int h,
                  bool in_step, const gaussian_coefficients& k, float gain) {
    filter_columns(src, tmp, w, h, in_step ? w : 1, k, false, 1.0f);
    transpose(tmp, dst, w, h);
    filter_columns(dst, tmp, h, w, in_step ? h : 1, k, true, gain);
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

constexpr const char* program = "gaussian_filter_bench";

void print_help() {
    std::fputs(
        "usage: gaussian_filter_bench [--runs N] [--width W] [--height H] [--sigma S] [--threads T]\n"
        "Times velt_GaussianFilter_RGBA on a half-float picture on the CPU build against a plain\n"
        "single-threaded loop doing the same recursions, column after column and with the rows in\n"
        "step, with the stand-in's default workers and with one; all results must agree.\n"
        "  --runs N     runs of each, of which the median is printed, 1 to 1000 (default 5)\n"
        "  --width W    picture width, 1 to 8192 (default 1920)\n"
        "  --height H   picture height, 1 to 8192 (default 1080)\n"
        "  --sigma S    blur in pixels, 0.1 to 500, the filter's range (default 5)\n"
        "  --threads T  threads per block, 1 to 1024 (default 256)\n"
        "  --help       this text\n",
        stdout);
}

struct settings {
    int runs = 5, threads = 256;
    unsigned int width = 1920, height = 1080;
    float sigma = 5.0f;
};

// Reads the value of `option` into the settings; false after the line that refuses it.
bool take_value(settings& s, const std::string& option, const char* value) {
    using namespace option_values;
    if (option == "--sigma") {
        const std::optional<float> sigma = finite_float(value);
        if (!sigma || !(*sigma >= 0.1f && *sigma <= 500.0f))
            return refuse_value(program, option, "a number from 0.1 to 500", value);
        s.sigma = *sigma;
    } else if (option == "--width" || option == "--height") {
        const std::optional<long long> side = whole_number_option(program, option, value, 1, 8192);
        if (!side) return false;
        (option == "--width" ? s.width : s.height) = static_cast<unsigned int>(*side);
    } else if (option == "--runs" || option == "--threads") {
        const bool runs = option == "--runs";
        const std::optional<long long> count =
            whole_number_option(program, option, value, 1, runs ? 1000 : 1024);
        if (!count) return false;
        (runs ? s.runs : s.threads) = static_cast<int>(*count);
    } else {
        return unhandled_option(program, option);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    settings chosen;
    if (!option_values::read_command_line(
            program, argc, argv, {.with_value = {"--runs", "--width", "--height", "--sigma", "--threads"}},
            print_help, std::bind_front(take_value, std::ref(chosen)))) {
        return 2;
    }
    const int runs = chosen.runs, threads = chosen.threads;
    const unsigned int width = chosen.width, height = chosen.height;
    const float sigma = chosen.sigma;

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
    const gaussian_coefficients k = rgba_gaussian_coefficients(sigma);
    std::vector<uint16_t> by_column(halves), in_step(halves), plain_tmp(halves);
    const double plain_by_column = median_ms(
        runs, [&] { plain_filter(src, by_column.data(), plain_tmp.data(), width, height, false, k, gain); });
    const double plain_in_step = median_ms(
        runs, [&] { plain_filter(src, in_step.data(), plain_tmp.data(), width, height, true, k, gain); });
    const size_t bytes = halves * sizeof(uint16_t);

    std::printf("%ux%u half RGBA, sigma %g, %d threads a block, median of %d runs each\n", width, height,
                sigma, threads, runs);
    std::printf("plain loop, column after column  %8.2f ms\n", plain_by_column);
    std::printf(
        "plain loop, rows in step         %8.2f ms  %s\n", plain_in_step,
        std::memcmp(in_step.data(), by_column.data(), bytes) == 0 ? "results agree" : "RESULTS DIFFER");
    for (unsigned int workers : {cuda_cpu::testing::default_worker_count(), 1u}) {
        cuda_cpu::testing::set_worker_count(workers);
        std::memset(dst, 0, bytes);
        int result = 0;
        const double stand_in = median_ms(runs, [&] {
            result |=
                velt_GaussianFilter_RGBA(half_format, src, half_format, dst, tmp, static_cast<int>(width),
                                         static_cast<int>(height), sigma, gain, threads);
        });
        const bool agree = result == 0 && std::memcmp(dst, by_column.data(), bytes) == 0;
        std::printf(
            "velt_GaussianFilter_RGBA, workers %u  %8.2f ms  ratio %5.2f to column after column, %5.2f to "
            "rows in step  %s\n",
            workers, stand_in, stand_in / plain_by_column, stand_in / plain_in_step,
            agree ? "results agree" : "RESULTS DIFFER");
    }
    cudaFree(src);
    cudaFree(dst);
    cudaFree(tmp);
    return 0;
}
