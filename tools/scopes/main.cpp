// scopes: computes the RGB histogram of a picture with VeltCUDA's own kernels (CPU build) and
// draws it into a PNG, so that a person can look at what the host would show.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image_files.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

constexpr unsigned int bins = 1024;
constexpr unsigned int plot_height = 320;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: scopes [options] INPUT OUTPUT.png\n"
                 "Draws the RGB histogram of INPUT (an 8-bit PNG, or raw half-float RGBA with --raw):\n"
                 "1024 bins across, bar heights on a logarithmic scale, grey lines at the first and\n"
                 "last bin in use; the statistics go to standard output.\n"
                 "  --raw WxH        INPUT is raw half-float RGBA of W x H pixels\n"
                 "  --tiles N        histogram tiles, a square (default 4)\n"
                 "  --threads T      threads per block (default 256)\n"
                 "  --ignore MASK    channel ignore mask: 16 red, 32 green, 64 blue (default 0)\n"
                 "  --help           this text\n");
}

struct options {
    std::string input, output;
    unsigned int raw_width = 0, raw_height = 0;
    unsigned int tiles = 4, threads = 256, ignore = 0;
};

bool parse_number(const char* text, unsigned int& value) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (!*text || *end || parsed > 0xFFFFFFFFul) return false;
    value = static_cast<unsigned int>(parsed);
    return true;
}

bool parse(int argc, char** argv, options& o) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help") {
            usage(stdout);
            std::exit(0);
        } else if (arg == "--raw" && has_value) {
            if (std::sscanf(argv[++i], "%ux%u", &o.raw_width, &o.raw_height) != 2 || !o.raw_width ||
                !o.raw_height) {
                std::fprintf(stderr, "scopes: --raw wants WxH, got \"%s\"\n", argv[i]);
                return false;
            }
        } else if ((arg == "--tiles" || arg == "--threads" || arg == "--ignore") && has_value) {
            unsigned int& target = arg == "--tiles" ? o.tiles : arg == "--threads" ? o.threads : o.ignore;
            if (!parse_number(argv[++i], target)) {
                std::fprintf(stderr, "scopes: %s wants a number, got \"%s\"\n", arg.c_str(), argv[i]);
                return false;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "scopes: unknown option %s\n", arg.c_str());
            return false;
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) return false;
    o.input = positional[0];
    o.output = positional[1];
    return true;
}

// One device allocation of the CPU build, released on every path.
template <typename T>
class device_array {
  public:
    explicit device_array(size_t count) : count_(count) {
        if (cudaMalloc(reinterpret_cast<void**>(&memory_), count * sizeof(T)) != cudaSuccess)
            memory_ = nullptr;
    }
    ~device_array() { cudaFree(memory_); }
    device_array(const device_array&) = delete;
    device_array& operator=(const device_array&) = delete;
    T* get() const { return memory_; }
    std::vector<T> read() const {
        std::vector<T> values(count_);
        cudaMemcpy(values.data(), memory_, count_ * sizeof(T), cudaMemcpyDeviceToHost);
        return values;
    }

  private:
    T* memory_ = nullptr;
    size_t count_;
};

// Bars of the three channels on a logarithmic scale (a flat area's spike would flatten the
// rest), added where they overlap; the overall range marked in grey.
std::vector<uint8_t> draw(const std::vector<float2>& vertices, unsigned int first_bin,
                          unsigned int last_bin) {
    float tallest = 1.0f;
    for (unsigned int b = 0; b < bins; ++b) {
        for (unsigned int c = 0; c < 3; ++c) tallest = std::max(tallest, std::log1p(vertices[4 * b + c].y));
    }
    std::vector<uint8_t> rgb(size_t{bins} * plot_height * 3, 24);
    for (unsigned int x = 0; x < bins; ++x) {
        for (unsigned int c = 0; c < 3; ++c) {
            const auto bar = static_cast<unsigned int>(
                std::log1p(vertices[4 * x + c].y) / tallest * (plot_height - 1) + 0.5f);
            for (unsigned int h = 0; h < bar; ++h) {
                rgb[(size_t{plot_height - 1 - h} * bins + x) * 3 + c] = 230;
            }
        }
        if (x == first_bin || x == last_bin) {
            for (unsigned int y = 0; y < plot_height; ++y) {
                uint8_t* pixel = &rgb[(size_t{y} * bins + x) * 3];
                if (pixel[0] == 24 && pixel[1] == 24 && pixel[2] == 24) std::memset(pixel, 110, 3);
            }
        }
    }
    return rgb;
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
    const bool read = o.raw_width ? read_raw_half(o.input, o.raw_width, o.raw_height, image, error)
                                  : read_png(o.input, image, error);
    if (!read) {
        std::fprintf(stderr, "scopes: %s\n", error.c_str());
        return 1;
    }
    if (!qv_setup_cuda_context(-1, reinterpret_cast<void*>(-1))) {
        std::fprintf(stderr, "scopes: no CUDA device could be set up\n");
        return 1;
    }

    device_array<uint16_t> pixels(image.pixels.size());
    device_array<unsigned int> hist(size_t{o.tiles} * 3080 + 10);
    device_array<float2> vertices(4 * bins);
    device_array<unsigned short> red(256), green(256), blue(256);
    device_array<ushort2> levels(bins);
    if (!pixels.get() || !hist.get() || !vertices.get() || !red.get() || !green.get() || !blue.get() ||
        !levels.get()) {
        std::fprintf(stderr, "scopes: out of memory\n");
        return 1;
    }
    cudaMemcpy(pixels.get(), image.pixels.data(), image.pixels.size() * sizeof(uint16_t),
               cudaMemcpyHostToDevice);
    cudaMemset(vertices.get(), 0, 4 * bins * sizeof(float2));
    unsigned int config[10] = {0, 0, o.tiles, o.threads};
    if (!CUDA_Histogram(hist.get(), vertices.get(), red.get(), green.get(), blue.get(), levels.get(),
                        pixels.get(), image.width, image.height, config, o.ignore, false)) {
        return 1;  // the library has said why
    }

    const std::vector<unsigned int> words = hist.read();
    const unsigned int* flags = &words[size_t{o.tiles} * 3072];
    const unsigned int* stats = &words[size_t{o.tiles} * 3080];
    if (!write_png(o.output, bins, plot_height, draw(vertices.read(), stats[6], stats[7]), error)) {
        std::fprintf(stderr, "scopes: %s\n", error.c_str());
        return 1;
    }
    std::printf("%ux%u pixels, %u tiles\n", image.width, image.height, o.tiles);
    std::printf("red bins %u..%u, green bins %u..%u, blue bins %u..%u\n", stats[0], stats[1], stats[2],
                stats[3], stats[4], stats[5]);
    std::printf("all channels %u..%u, peak bin %u (%u samples)\n", stats[6], stats[7], stats[8], stats[9]);
    std::printf("samples below range: %s, above range: %s\n", flags[0] ? "yes" : "no",
                flags[1] ? "yes" : "no");
    return 0;
}
