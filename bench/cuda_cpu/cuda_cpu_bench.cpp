// Times launches of the shapes VeltCUDA's routines use on the CPU stand-in and, in the same run,
// a plain single-threaded loop doing the same memory work in the same order, and prints both
// and their ratio: a 1920x1080 transpose, (120, 68) blocks of 16 x 16 threads through a shared
// tile with one barrier, for 8-byte (half RGBA) and 16-byte (float4) pixels, by the benchmark's
// own kernel and by the library's (gpu_transpose_ui2, gpu_transpose_f4); and a vectorscope
// pass, (1, 18) blocks of 256 threads, each block reading every pixel of the picture into
// shared counters of its band, as this benchmark's own kernel and as the library's
// _GPU_VectorScope. The stand-in runs with its default workers and with one.
//   cuda_cpu_bench [--runs N] [--width W] [--height H]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "cuda_platform.h"
#include "kernels/transpose_kernels.cuh"
#include "kernels/vectorscope_kernels.cuh"
#include "median_time.h"
#include "option_values.h"

namespace {

// ---- Transpose: 16 x 16 tiles through shared memory with rows of 17 ------------------------

constexpr unsigned int tile = 16;

// Each thread of a 16 x 16 block copies one pixel into the shared tile, and after the barrier
// writes a different pixel out of it. Block (bx, by) reads the input tile at column bx*16, row
// by*16 and writes the output tile at column by*16, row bx*16.
template <typename Pixel>
__global__ void transpose_tiles(Pixel* odata, const Pixel* idata, unsigned int width, unsigned int height) {
    // Rows hold tile + 1 elements. With 16 x 16 blocks, element 16 of each row is never read or
    // written.
    QV_SHARED(Pixel, block_tile, [tile][tile + 1]);
    unsigned int x = blockIdx.x * tile + threadIdx.x;
    unsigned int y = blockIdx.y * tile + threadIdx.y;
    // Edge blocks reach past the picture: 1080 rows need 68 blocks, and the last covers rows 1072
    // to 1087. Rows 1080 and up are skipped and their tile entries stay unset, but the guarded
    // store below never reads those entries.
    if (x < width && y < height) block_tile[threadIdx.y][threadIdx.x] = idata[size_t{y} * width + x];
    // Each thread stores tile[threadIdx.x][threadIdx.y], which another thread loaded. Without the
    // barrier it could read that entry before it is written.
    __syncthreads();
    x = blockIdx.y * tile + threadIdx.x;
    y = blockIdx.x * tile + threadIdx.y;
    // Output rows are `height` pixels long. For example, input pixel (x 5, y 3) lands at odata[5 *
    // height + 3].
    if (x < height && y < width) odata[size_t{y} * height + x] = block_tile[threadIdx.x][threadIdx.y];
}

template <typename Pixel>
void transpose_plain(Pixel* odata, const Pixel* idata, unsigned int width, unsigned int height) {
    // Entries outside the picture keep values from an earlier tile. A store passes its guard only
    // when the entry it reads was loaded for this tile.
    Pixel block_tile[tile][tile + 1];
    // Rounds up the tile count, so 1080 gives 68 and 1920 gives 120.
    for (unsigned int by = 0; by < (height + tile - 1) / tile; ++by) {
        for (unsigned int bx = 0; bx < (width + tile - 1) / tile; ++bx) {
            for (unsigned int ty = 0; ty < tile; ++ty) {
                for (unsigned int tx = 0; tx < tile; ++tx) {
                    const unsigned int x = bx * tile + tx, y = by * tile + ty;
                    if (x < width && y < height) block_tile[ty][tx] = idata[size_t{y} * width + x];
                }
            }
            for (unsigned int ty = 0; ty < tile; ++ty) {
                for (unsigned int tx = 0; tx < tile; ++tx) {
                    const unsigned int x = by * tile + tx, y = bx * tile + ty;
                    if (x < height && y < width) odata[size_t{y} * height + x] = block_tile[tx][ty];
                }
            }
        }
    }
}

// ---- Vectorscope pass: 18 bands of 14 or 15 rows of 256 counters ---------------------------

constexpr unsigned int bands = 18;
constexpr unsigned int columns = 256;
// The largest band height. With 256 / 18 = 14.22 rows a band, bands have 14 or 15 rows.
constexpr unsigned int band_rows = 15;

// Rows [row_start, row_end) of the 256-row scope and the half-open V interval [v_low, v_high) that
// maps onto them.
struct band_range {
    unsigned int row_start, row_end;
    float v_low, v_high;
};

// row_start is band * 14.222222 rounded to the nearest whole number, so band 1 starts at 14, band
// 2 at 28, band 3 at 43 and band 17 at 242. Band 18 ends at 256. Every step is an explicitly
// rounded operation, so both the kernel and the plain loop get the same limits.
__device__ __forceinline__ band_range band_of(unsigned int band, unsigned int band_count) {
    band_range range;
    range.row_start = __float2uint_rz(__fadd_rn(__fmul_rn(__uint2float_rn(band), 14.222222f), 0.5f));
    range.row_end = __float2uint_rz(__fadd_rn(__fmul_rn(__uint2float_rn(band + 1), 14.222222f), 0.5f));
    // Row 0 maps to V -0.5 and row 256 maps to V 0.5.
    range.v_low = __fsub_rn(__fdiv_rn(__uint2float_rn(range.row_start), 256.0f), 0.5f);
    range.v_high = __fsub_rn(__fdiv_rn(__uint2float_rn(range.row_end), 256.0f), 0.5f);
    // Without this, the last band would end at exactly 0.5 and a pixel with V = 0.5 would fall in
    // no band. Widened by 0.1, the band takes V up to just under 0.6.
    if (band == band_count - 1) range.v_high = __fadd_rn(range.v_high, 0.1f);
    return range;
}

// row[0]*r + row[1]*g + row[2]*b + row[3], added in that fixed order. The matrix holds rows of
// four floats, so +4 is U and +8 is V.
__device__ __forceinline__ float apply_row(const float* row, float r, float g, float b) {
    return __fadd_rn(__fadd_rn(__fadd_rn(__fmul_rn(row[0], r), __fmul_rn(row[1], g)), __fmul_rn(row[2], b)),
                     row[3]);
}

// Adds the pixel to its band's counters when it falls into the band; answers true when it lies
// in the band but outside the scope's disc.
template <typename Counter>
__device__ __forceinline__ bool count_pixel(const unsigned short* pixel, const float* matrix,
                                            const band_range& range, Counter&& count) {
    // Each pixel is four halves; only the first three are read.
    const float r = __half2float(__ushort_as_half(pixel[0]));
    const float g = __half2float(__ushort_as_half(pixel[1]));
    const float b = __half2float(__ushort_as_half(pixel[2]));
    const float v = apply_row(matrix + 8, r, g, b);
    // The negated test also rejects a NaN V, which is neither counted nor flagged.
    if (!(v >= range.v_low && v < range.v_high)) return false;
    const float u = apply_row(matrix + 4, r, g, b);
    // The scope disc has radius 0.5. A pixel beyond it sets the flag but is not counted.
    if (__fadd_rn(__fmul_rn(u, u), __fmul_rn(v, v)) > 0.25f) return true;
    // Truncated position inside the band. For example, v = v_low + 0.03 gives 7.65, which becomes
    // row 7. Larger offsets are clamped to row 14 below.
    const unsigned int row = __float2uint_rz(__fmul_rn(__fsub_rn(v, range.v_low), 255.0f));
    // u = -0.5 gives column 0, u = 0 gives 127 and u = 0.5 gives 255. Inside the disc u is never
    // below -0.5, so the value stays non-negative.
    const unsigned int column = __float2uint_rz(__fadd_rn(__fmul_rn(u, 255.0f), 127.5f));
    count(min(row, band_rows - 1) * columns + min(column, columns - 1));
    return false;
}

// Block y handles band y, and every block reads every pixel. Threads stride through the pixels by
// blockDim.x. The flag word sits after the 256 x 256 counters.
__global__ void vectorscope_bands(const unsigned short* image, unsigned int pixels, const float* matrix,
                                  unsigned int* scope, unsigned int* flag) {
    QV_SHARED(unsigned int, counters, [band_rows * columns]);
    const band_range range = band_of(blockIdx.y, gridDim.y);
    // Only this band's cells are cleared and copied out.
    const unsigned int cells = (range.row_end - range.row_start) * columns;
    // The barrier after clearing keeps any count from landing in a cell not yet zeroed.
    for (unsigned int k = threadIdx.x; k < cells; k += blockDim.x) counters[k] = 0;
    __syncthreads();
    bool outside = false;
    for (unsigned int i = threadIdx.x; i < pixels; i += blockDim.x) {
        // Threads of the block share the counters, hence the atomic add. `outside` is kept per
        // thread.
        outside |= count_pixel(image + 4 * size_t{i}, matrix, range,
                               [&](unsigned int cell) { atomicAdd(&counters[cell], 1u); });
    }
    if (outside) qv_raise_flag(flag);
    // All counts must be finished before any thread copies the counters out.
    __syncthreads();
    // The bands' row ranges follow each other without gaps from 0 to 256, so the blocks together
    // write all 65536 cells.
    for (unsigned int k = threadIdx.x; k < cells; k += blockDim.x)
        scope[range.row_start * columns + k] = counters[k];
}

// Runs the 18 bands one after another with plain increments, through the same band_of and
// count_pixel, so it produces the same cells. It only ever sets the flag, never clears it.
void vectorscope_plain(const unsigned short* image, unsigned int pixels, const float* matrix,
                       unsigned int* scope, unsigned int* flag) {
    unsigned int counters[band_rows * columns];
    for (unsigned int band = 0; band < bands; ++band) {
        const band_range range = band_of(band, bands);
        const unsigned int cells = (range.row_end - range.row_start) * columns;
        std::fill_n(counters, cells, 0u);
        bool outside = false;
        for (unsigned int i = 0; i < pixels; ++i) {
            outside |= count_pixel(image + 4 * size_t{i}, matrix, range,
                                   [&](unsigned int cell) { ++counters[cell]; });
        }
        if (outside) *flag = 1;
        std::copy_n(counters, cells, scope + range.row_start * columns);
    }
}

// ---- Timing ------------------------------------------------------------------------------

template <typename T>
T* device_buffer(size_t count) {
    void* memory = nullptr;
    // Exits the whole program on failure. The callers fill and compare these buffers from host
    // code directly.
    if (cudaMalloc(&memory, count * sizeof(T)) != cudaSuccess) {
        std::fprintf(stderr, "cannot allocate %zu bytes\n", count * sizeof(T));
        std::exit(1);
    }
    return static_cast<T*>(memory);
}

void report(const char* shape, unsigned int workers, double stand_in, double plain, bool agree) {
    std::printf("%-34s workers %u  stand-in %8.2f ms  plain loop %8.2f ms  ratio %5.2f  %s\n", shape, workers,
                stand_in, plain, stand_in / plain, agree ? "results agree" : "RESULTS DIFFER");
}

// The same launch with the library's own transpose kernel (gpu_transpose_ui2 or gpu_transpose_f4).
template <typename Pixel>
using library_transpose = void (*)(Pixel* odata, Pixel* idata, unsigned int width, unsigned int height);

// The plain loop is timed once and its result is the reference for every launch. Each kernel must
// match it with both worker counts.
template <typename Pixel>
void bench_transpose(const char* shape, const char* library_shape, library_transpose<Pixel> library_kernel,
                     unsigned int width, unsigned int height, int runs) {
    const size_t count = size_t{width} * height;
    Pixel* input = device_buffer<Pixel>(count);
    Pixel* output = device_buffer<Pixel>(count);
    std::vector<Pixel> plain_output(count);
    // Every byte of pixel i gets i * 37 % 251, so pixel 7 is all 8s. A misplaced pixel then shows
    // up in the comparison.
    for (size_t i = 0; i < count; ++i) std::memset(&input[i], static_cast<int>(i * 37 % 251), sizeof(Pixel));
    // 120 x 68 blocks for 1920 x 1080.
    const dim3 grid((width + tile - 1) / tile, (height + tile - 1) / tile), block(tile, tile);

    const double plain = median_ms(runs, [&] { transpose_plain(plain_output.data(), input, width, height); });
    for (unsigned int workers : {cuda_cpu::testing::default_worker_count(), 1u}) {
        cuda_cpu::testing::set_worker_count(workers);
        // Zeroing first keeps a previous kernel's correct output from hiding a launch that wrote
        // nothing.
        std::memset(static_cast<void*>(output), 0, count * sizeof(Pixel));
        const double stand_in = median_ms(
            runs, [&] { QV_LAUNCH(transpose_tiles<Pixel>, grid, block, output, input, width, height); });
        report(shape, workers, stand_in, plain,
               cudaGetLastError() == cudaSuccess &&
                   std::memcmp(output, plain_output.data(), count * sizeof(Pixel)) == 0);
        // Cleared again so the library kernel is judged on its own output.
        std::memset(static_cast<void*>(output), 0, count * sizeof(Pixel));
        const double library =
            median_ms(runs, [&] { QV_LAUNCH(library_kernel, grid, block, output, input, width, height); });
        report(library_shape, workers, library, plain,
               cudaGetLastError() == cudaSuccess &&
                   std::memcmp(output, plain_output.data(), count * sizeof(Pixel)) == 0);
    }
    cudaFree(input);
    cudaFree(output);
}

void bench_vectorscope(unsigned int width, unsigned int height, int runs) {
    // At most 8192 * 8192 = 67108864, which fits in unsigned int.
    const unsigned int pixels = width * height;
    unsigned short* image = device_buffer<unsigned short>(4 * size_t{pixels});
    // A smooth colour field with some grain: most pixels inside the disc, a few outside.
    for (unsigned int i = 0; i < pixels; ++i) {
        const float x = static_cast<float>(i % width) / static_cast<float>(width);
        const float y = static_cast<float>(i / width) / static_cast<float>(height);
        // The top 8 bits of the 32-bit product, divided by 2048, give grain from 0 to about 0.125.
        const float grain = static_cast<float>((i * 2654435761u) >> 24) / 2048.0f;
        const float rgb[3] = {x + grain, y, 1.0f - x * y};
        for (int c = 0; c < 3; ++c) image[4 * size_t{i} + c] = __half_as_ushort(__float2half_rn(rgb[c]));
        image[4 * size_t{i} + 3] = __half_as_ushort(__float2half_rn(1.0f));
    }
    // Rec. 709 rows Y, U, V, unused.
    const float rows[16] = {0.2126f, 0.7152f,  0.0722f,  0.0f, -0.1146f, -0.3854f, 0.5f, 0.0f,
                            0.5f,    -0.4542f, -0.0458f, 0.0f, 0.0f,     0.0f,     0.0f, 0.0f};
    float* matrix = device_buffer<float>(16);
    std::memcpy(matrix, rows, sizeof rows);
    // 65536 counters plus one flag word at the end.
    unsigned int* scope = device_buffer<unsigned int>(columns * columns + 1);
    // Zero-initialised because the plain loop never clears the flag. Later runs rewrite every
    // counter and can only raise the flag.
    std::vector<unsigned int> plain_scope(columns * columns + 1, 0);

    const double plain = median_ms(runs, [&] {
        vectorscope_plain(image, pixels, matrix, plain_scope.data(), &plain_scope[columns * columns]);
    });
    for (unsigned int workers : {cuda_cpu::testing::default_worker_count(), 1u}) {
        cuda_cpu::testing::set_worker_count(workers);
        // The kernel overwrites every counter but only ever raises the flag, so the flag must
        // start at zero here to match the plain result.
        cudaMemset(scope, 0, (columns * columns + 1) * sizeof(unsigned int));
        const double stand_in = median_ms(runs, [&] {
            QV_LAUNCH(vectorscope_bands, dim3(1, bands), dim3(256), image, pixels, matrix, scope,
                      scope + columns * columns);
        });
        report("vectorscope (1, 18) x 256", workers, stand_in, plain,
               cudaGetLastError() == cudaSuccess &&
                   std::memcmp(scope, plain_scope.data(), plain_scope.size() * sizeof(unsigned int)) == 0);
    }
    // The library's kernel on the same picture and matrix, one partial: same counts and flag.
    cudaMemcpyToSymbol(statsMatrix16, rows, sizeof rows);
    // The library kernel reads the matrix copied into statsMatrix16 above, not `matrix`. It is
    // compared with the same plain reference.
    for (unsigned int workers : {cuda_cpu::testing::default_worker_count(), 1u}) {
        cuda_cpu::testing::set_worker_count(workers);
        cudaMemset(scope, 0, (columns * columns + 1) * sizeof(unsigned int));
        const double stand_in = median_ms(runs, [&] {
            QV_LAUNCH(_GPU_VectorScope, dim3(1, bands), dim3(256), image, width, height, 1u, bands, scope,
                      1u);
        });
        report("_GPU_VectorScope (1, 18) x 256", workers, stand_in, plain,
               cudaGetLastError() == cudaSuccess &&
                   std::memcmp(scope, plain_scope.data(), plain_scope.size() * sizeof(unsigned int)) == 0);
    }
    cudaFree(image);
    cudaFree(matrix);
    cudaFree(scope);
}

// Passed to the option helpers, presumably for their messages.
constexpr const char* program = "cuda_cpu_bench";

void print_help() {
    std::fputs(
        "usage: cuda_cpu_bench [--runs N] [--width W] [--height H]\n"
        "Times launches of the shapes VeltCUDA's routines use on the CPU stand-in (a transpose of half\n"
        "RGBA and of float4 pixels, a vectorscope pass; by this benchmark's kernels and by the\n"
        "library's) against a plain single-threaded loop doing the same memory work, with the\n"
        "stand-in's default workers and with one.\n"
        "  --runs N     runs of each, of which the median is printed, 1 to 1000 (default 5)\n"
        "  --width W    picture width, 16 to 8192 (default 1920)\n"
        "  --height H   picture height, 16 to 8192 (default 1080)\n"
        "  --help       this text\n",
        stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    unsigned int width = 1920, height = 1080;
    // `read` is false when read_command_line returns no value.
    const bool read =
        option_values::read_command_line(
            program, argc, argv, {.with_value = {"--runs", "--width", "--height"}}, print_help,
            [&](const std::string& option, const char* value) {
                if (option == "--runs") {
                    // whole_number_option returns an empty optional for a refused value. The
                    // callback passes that on as false.
                    const auto number = option_values::whole_number_option(program, option, value, 1, 1000);
                    if (number) runs = static_cast<int>(*number);
                    return number.has_value();
                }
                if (option == "--width" || option == "--height") {
                    // The smallest side is one 16-pixel tile.
                    const auto side = option_values::whole_number_option(program, option, value, 16, 8192);
                    if (side) (option == "--width" ? width : height) = static_cast<unsigned int>(*side);
                    return side.has_value();
                }
                return option_values::unhandled_option(program, option);
            })
            .has_value();
    // Bad options end the program with status 2 before any allocation.
    if (!read) return 2;
    std::printf("%ux%u, median of %d runs each\n", width, height, runs);
    const std::string size = " " + std::to_string(width) + "x" + std::to_string(height);
    // The temporary string lives until the end of this full expression, so its c_str() stays valid
    // for the whole call. uint2 is 8 bytes, four halves a pixel; float4 is 16 bytes.
    bench_transpose<uint2>(("transpose half RGBA" + size).c_str(), "  the same by gpu_transpose_ui2",
                           gpu_transpose_ui2, width, height, runs);
    bench_transpose<float4>(("transpose float4" + size).c_str(), "  the same by gpu_transpose_f4",
                            gpu_transpose_f4, width, height, runs);
    // Uses the picture size from the options and the same run count as the transposes.
    bench_vectorscope(width, height, runs);
    return 0;
}
