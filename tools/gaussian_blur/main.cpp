// gaussian_blur: blurs a picture with VeltCUDA's own recursive Gaussian filter kernels (CPU build)
// and writes the result as an 8-bit PNG with alpha, so that a person can see what the host gets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image_files.h"
#include "option_values.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

// Format codes passed to the filter for its input and output pixels. The input is always halves,
// since read_picture yields halves.
constexpr int float4_format = 4;
constexpr int half_format = 0;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: gaussian_blur [options] INPUT OUTPUT.png\n"
                 "Blurs INPUT (an 8-bit PNG, or raw half-float RGBA with --raw) with the recursive\n"
                 "Gaussian filter and writes it as an 8-bit RGBA PNG (components clamped to 0..1).\n"
                 "  --raw WxH          INPUT is raw half-float RGBA of W x H pixels\n"
                 "  --sigma S          blur of R, G, B and alpha, in pixels, above 0 (default 3); the\n"
                 "                     filter takes 0.1 to 500: less blurs as 0.1, more as 500\n"
                 "  --alpha-sigma S    a blur of its own for alpha, 0 or above: up to 0.0001 leaves\n"
                 "                     alpha as it is, more than 500 blurs as 500\n"
                 "  --gain G           multiplies the result, a number (default 1)\n"
                 "  --float            filter into float RGBA instead of half-float\n"
                 "  --threads T        threads per block, 1 to 1024 (default 256)\n"
                 "  --help             this text\n"
                 "The line on standard output gives the sigmas the filter used.\n");
}

// raw_width and raw_height stay 0 unless --raw is given, which makes read_picture read a PNG. An
// unset alpha_sigma selects the filter that blurs all four components with one sigma.
struct options {
    std::string input, output;
    unsigned int raw_width = 0, raw_height = 0;
    float sigma = 3.0f, gain = 1.0f;
    std::optional<float> alpha_sigma;
    bool float_output = false;
    int threads = 256;
};

constexpr const char* program = "gaussian_blur";

// What the filter makes of a sigma (velt_cuda.h): R, G and B blur with 0.1 to 500, and a sigma
// for alpha of at most 0.0001 leaves alpha as it is. The sigmas are passed as used, so that both
// filters blur R, G and B alike.
constexpr float smallest_sigma = 0.1f, largest_sigma = 500.0f, alpha_kept_sigma = 0.0001f;

// Example: 0.05 becomes 0.1 and 800 becomes 500, so the sigma printed at the end is the one the
// filter used.
float used_sigma(float sigma) {
    return std::clamp(sigma, smallest_sigma, largest_sigma);
}
// At or below 0.0001 the result is 0, which the filter likewise takes as leaving alpha alone.
// Otherwise only the top is cut: 2 stays 2, and 1000 becomes 500.
float used_alpha_sigma(float sigma) {
    return sigma <= alpha_kept_sigma ? 0.0f : std::min(sigma, largest_sigma);
}

// Reads the value of `option` (null for a flag) into the options; false after the line that
// refuses it.
bool take_value(options& o, const std::string& option, const char* value) {
    using namespace option_values;
    // A flag: value is null here and is not read.
    if (option == "--float") {
        o.float_output = true;
    } else if (option == "--raw") {
        return raw_size_option(program, option, value, o.raw_width, o.raw_height);
    } else if (option == "--threads") {
        const std::optional<long long> threads = whole_number_option(program, option, value, 1, 1024);
        if (!threads) return false;
        o.threads = static_cast<int>(*threads);
    } else if (option == "--sigma") {
        const std::optional<float> sigma = finite_float(value);
        // The test is negated so that NaN fails as well; finite_float gives nothing for text that
        // is not a finite number.
        if (!sigma || !(*sigma > 0.0f)) return refuse_value(program, option, "a number above 0", value);
        o.sigma = *sigma;
    } else if (option == "--alpha-sigma") {
        const std::optional<float> sigma = finite_float(value);
        if (!sigma || !(*sigma >= 0.0f)) return refuse_value(program, option, "a number of 0 or more", value);
        o.alpha_sigma = *sigma;
    } else if (option == "--gain") {
        const std::optional<float> gain = finite_float(value);
        if (!gain) return refuse_value(program, option, "a number", value);
        o.gain = *gain;
    } else {
        // Reached by any option the syntax accepts but no branch above handles.
        return unhandled_option(program, option);
    }
    return true;
}

// False after the line that says what is wrong; --help prints the usage and ends the program.
bool parse(int argc, char** argv, options& o) {
    // read_command_line accepts only the options listed here. It passes each one it meets to
    // take_value, with the options object bound as the first argument, and returns the two files
    // in this order.
    const option_values::command_line_syntax syntax{
        .with_value = {"--raw", "--sigma", "--gain", "--alpha-sigma", "--threads"},
        .flags = {"--float"},
        .files = {"INPUT", "OUTPUT.png"}};
    const auto files = option_values::read_command_line(
        program, argc, argv, syntax, [] { usage(stdout); }, std::bind_front(take_value, std::ref(o)));
    if (!files) return false;
    o.input = (*files)[0];
    o.output = (*files)[1];
    return true;
}

// Frees device memory when a device_memory goes out of scope, so each early return from main
// releases what was allocated.
struct device_free {
    void operator()(void* memory) const { cudaFree(memory); }
};
using device_memory = std::unique_ptr<void, device_free>;

// Returns null on failure; main checks all three buffers together.
device_memory allocate(size_t bytes) {
    void* memory = nullptr;
    if (cudaMalloc(&memory, bytes) != cudaSuccess) return nullptr;
    return device_memory(memory);
}

uint8_t to_byte(float component) {
    // NaN goes to 0 with the negative values.
    if (!(component > 0.0f)) return 0;
    // Values in between round to nearest: 0.5 gives lround(127.5), which is 128.
    return component >= 1.0f ? 255 : static_cast<uint8_t>(std::lround(component * 255.0f));
}

// The filtered pixels (float4 or halves) as 8-bit RGBA.
std::vector<uint8_t> to_bytes(const std::vector<unsigned char>& pixels, size_t count, bool float_pixels) {
    // One byte per component: count pixels times four. The index i counts components in both the
    // source and the result, stepping four bytes for floats and two for halves.
    std::vector<uint8_t> bytes(count * 4);
    for (size_t i = 0; i < bytes.size(); ++i) {
        float component;
        if (float_pixels) {
            std::memcpy(&component, &pixels[i * sizeof(float)], sizeof component);
        } else {
            uint16_t half;
            std::memcpy(&half, &pixels[i * sizeof half], sizeof half);
            component = __half2float(__ushort_as_half(half));
        }
        bytes[i] = to_byte(component);
    }
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    // Exit code 2 means a bad command line, and 1 means any later failure.
    if (!parse(argc, argv, o)) return 2;
    half_rgba_image image;
    std::string error;
    if (!read_picture(o.input, o.raw_width, o.raw_height, image, error)) {
        std::fprintf(stderr, "gaussian_blur: %s\n", error.c_str());
        return 1;
    }
    if (!qv_setup_cuda_context(-1, reinterpret_cast<void*>(-1))) {
        std::fprintf(stderr, "gaussian_blur: no CUDA device could be set up\n");
        return 1;
    }

    // The output takes 16 bytes a pixel as float RGBA, or 8 as halves. dst and tmp both have that
    // size, and src holds the image's halves as read.
    const size_t pixels = size_t{image.width} * image.height;
    const size_t out_bytes = pixels * (o.float_output ? 4 * sizeof(float) : 4 * sizeof(uint16_t));
    device_memory src = allocate(image.pixels.size() * sizeof(uint16_t));
    device_memory dst = allocate(out_bytes), tmp = allocate(out_bytes);
    if (!src || !dst || !tmp) {
        std::fprintf(stderr, "gaussian_blur: out of memory\n");
        return 1;
    }
    cudaMemcpy(src.get(), image.pixels.data(), image.pixels.size() * sizeof(uint16_t),
               cudaMemcpyHostToDevice);
    const int out_format = o.float_output ? float4_format : half_format;
    // raw_size_option bounds --raw sizes to int's range, so these casts keep the value for raw
    // input.
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    const float sigma = used_sigma(o.sigma);
    const bool own_alpha_blur = o.alpha_sigma.has_value();
    const float alpha_sigma = own_alpha_blur ? used_alpha_sigma(*o.alpha_sigma) : 0.0f;
    // With --alpha-sigma the filter that takes a second sigma for alpha runs; otherwise the one
    // that blurs all four components alike.
    const int result = own_alpha_blur
                           ? velt_GaussianFilter_CA(half_format, src.get(), out_format, dst.get(), tmp.get(),
                                                    width, height, sigma, alpha_sigma, o.gain, o.threads)
                           : velt_GaussianFilter_RGBA(half_format, src.get(), out_format, dst.get(),
                                                      tmp.get(), width, height, sigma, o.gain, o.threads);
    if (result != 0) return 1;  // the library has said why

    std::vector<unsigned char> filtered(out_bytes);
    // The result is read from dst, and to_bytes turns it into the packed 8-bit RGBA that
    // write_png_rgba expects.
    cudaMemcpy(filtered.data(), dst.get(), out_bytes, cudaMemcpyDeviceToHost);
    if (!write_png_rgba(o.output, image.width, image.height, to_bytes(filtered, pixels, o.float_output),
                        error)) {
        std::fprintf(stderr, "gaussian_blur: %s\n", error.c_str());
        return 1;
    }
    // The sigmas printed are the clamped ones passed to the filter, not the ones given on the
    // command line.
    std::printf("%ux%u pixels blurred with sigma %g", image.width, image.height, sigma);
    if (own_alpha_blur) std::printf(" (alpha %g)", alpha_sigma);
    std::printf(", gain %g, into %s\n", o.gain, o.output.c_str());
    return 0;
}
