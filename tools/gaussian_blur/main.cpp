// gaussian_blur: blurs a picture with VeltCUDA's own recursive Gaussian filter kernels (CPU build)
// and writes the result as an 8-bit PNG with alpha, so that a person can see what the host gets.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image_files.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

constexpr int float4_format = 4;
constexpr int half_format = 0;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: gaussian_blur [options] INPUT OUTPUT.png\n"
                 "Blurs INPUT (an 8-bit PNG, or raw half-float RGBA with --raw) with the recursive\n"
                 "Gaussian filter and writes it as an 8-bit RGBA PNG (components clamped to 0..1).\n"
                 "  --raw WxH          INPUT is raw half-float RGBA of W x H pixels\n"
                 "  --sigma S          blur of R, G, B and alpha, in pixels (default 3; 0.1 to 500)\n"
                 "  --alpha-sigma S    a blur of its own for alpha (0 leaves alpha as it is)\n"
                 "  --gain G           multiplies the result (default 1)\n"
                 "  --float            filter into float RGBA instead of half-float\n"
                 "  --threads T        threads per block (default 256)\n"
                 "  --help             this text\n");
}

struct options {
    std::string input, output;
    unsigned int raw_width = 0, raw_height = 0;
    float sigma = 3.0f, gain = 1.0f;
    std::optional<float> alpha_sigma;
    bool float_output = false;
    int threads = 256;
};

bool parse_float(const char* text, float& value) {
    char* end = nullptr;
    value = std::strtof(text, &end);
    return *text && !*end;
}

bool parse_int(const char* text, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (!*text || *end || parsed < -0x7fffffffL || parsed > 0x7fffffffL) return false;
    value = static_cast<int>(parsed);
    return true;
}

bool parse(int argc, char** argv, options& o) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool understood = true;
        if (arg == "--help") {
            usage(stdout);
            std::exit(0);
        } else if (arg == "--float") {
            o.float_output = true;
        } else if (arg == "--raw" && value) {
            understood =
                std::sscanf(value, "%ux%u", &o.raw_width, &o.raw_height) == 2 && o.raw_width && o.raw_height;
            ++i;
        } else if ((arg == "--sigma" || arg == "--gain") && value) {
            understood = parse_float(value, arg == "--sigma" ? o.sigma : o.gain);
            ++i;
        } else if (arg == "--alpha-sigma" && value) {
            float sigma = 0;
            understood = parse_float(value, sigma);
            o.alpha_sigma = sigma;
            ++i;
        } else if (arg == "--threads" && value) {
            understood = parse_int(value, o.threads);
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "gaussian_blur: unknown option %s\n", arg.c_str());
            return false;
        } else {
            files.push_back(arg);
            continue;
        }
        if (!understood) {
            std::fprintf(stderr, "gaussian_blur: %s does not take \"%s\"\n", arg.c_str(), value);
            return false;
        }
    }
    if (files.size() != 2) return false;
    o.input = files[0];
    o.output = files[1];
    return true;
}

struct device_free {
    void operator()(void* memory) const { cudaFree(memory); }
};
using device_memory = std::unique_ptr<void, device_free>;

device_memory allocate(size_t bytes) {
    void* memory = nullptr;
    if (cudaMalloc(&memory, bytes) != cudaSuccess) return nullptr;
    return device_memory(memory);
}

uint8_t to_byte(float component) {
    // NaN goes to 0 with the negative values.
    if (!(component > 0.0f)) return 0;
    return component >= 1.0f ? 255 : static_cast<uint8_t>(std::lround(component * 255.0f));
}

// The filtered pixels (float4 or halves) as 8-bit RGBA.
std::vector<uint8_t> to_bytes(const std::vector<unsigned char>& pixels, size_t count, bool float_pixels) {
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
    if (!parse(argc, argv, o)) {
        usage(stderr);
        return 2;
    }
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
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    const int result = o.alpha_sigma
                           ? velt_GaussianFilter_CA(half_format, src.get(), out_format, dst.get(), tmp.get(),
                                                    width, height, o.sigma, *o.alpha_sigma, o.gain, o.threads)
                           : velt_GaussianFilter_RGBA(half_format, src.get(), out_format, dst.get(),
                                                      tmp.get(), width, height, o.sigma, o.gain, o.threads);
    if (result != 0) return 1;  // the library has said why

    std::vector<unsigned char> filtered(out_bytes);
    cudaMemcpy(filtered.data(), dst.get(), out_bytes, cudaMemcpyDeviceToHost);
    if (!write_png_rgba(o.output, image.width, image.height, to_bytes(filtered, pixels, o.float_output),
                        error)) {
        std::fprintf(stderr, "gaussian_blur: %s\n", error.c_str());
        return 1;
    }
    std::printf("%ux%u pixels blurred with sigma %g", image.width, image.height, o.sigma);
    if (o.alpha_sigma) std::printf(" (alpha %g)", *o.alpha_sigma);
    std::printf(", gain %g, into %s\n", o.gain, o.output.c_str());
    return 0;
}
