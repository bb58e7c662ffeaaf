// scopes: computes the four video scopes of a picture with VeltCUDA's own kernels (CPU build):
// the RGB histogram, the luma waveform, the RGB waveform and the vectorscope, and draws each into
// a PNG, so that a person can look at what the host would show.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "colour_matrices.h"
#include "device_array.h"
#include "image_files.h"
#include "option_values.h"
#include "scope_pictures.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

// The histogram is 1024 bins across. The vertex buffer holds four float2 per bin.
constexpr unsigned int bins = 1024;
// Every scope picture has 256 x 256 cells of 4 bytes each. print_lit_levels takes cell / 256 as a
// cell's level, its row.
constexpr unsigned int scope_cells = 256 * 256;
// Waveforms need at least this many pixels of width. main skips them for narrower pictures.
constexpr unsigned int strips = 256;

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: scopes [options] INPUT OUTPUT.png\n"
                 "Computes the video scopes of INPUT (an 8-bit PNG, or raw half-float RGBA with --raw)\n"
                 "with the GPU library's kernels and draws them:\n"
                 "  OUTPUT.png              RGB histogram: 1024 bins across, bar heights on a logarithmic\n"
                 "                          scale, grey lines at the first and last bin in use\n"
                 "  OUTPUT-luma.png         luma waveform: the picture's 256 strips left to right, levels\n"
                 "                          from black (bottom) to white (top), lines every 10%%\n"
                 "  OUTPUT-rgb.png          RGB waveform: red, green and blue side by side (parade) or\n"
                 "                          overlaid\n"
                 "  OUTPUT-vectorscope.png  vectorscope: chroma U to the right, V upwards, the edge of\n"
                 "                          the disc U^2 + V^2 = 0.25 that the scope counts in, red when\n"
                 "                          pixels lay outside it (flagged, not drawn), and target boxes\n"
                 "                          for 75%% (large) and 100%% (small) red, yellow, green, cyan,\n"
                 "                          blue and magenta where they lie inside the disc (with bt601\n"
                 "                          and bt709 the 100%% colours lie just outside it)\n"
                 "A scope cell's value is its number of samples (waveforms) or pixels (vectorscope)\n"
                 "times the intensity, at most 255; the pictures show it on a logarithmic scale, so a\n"
                 "single sample is faint and a full cell bright. The waveforms need a picture at least\n"
                 "256 pixels wide; narrower pictures get the histogram and the vectorscope only.\n"
                 "Statistics and out-of-range flags go to standard output; the histogram's statistics\n"
                 "give a peak count only when more than one bin is in use.\n"
                 "  --raw WxH          INPUT is raw half-float RGBA of W x H pixels\n"
                 "  --matrix M         colour matrix of the luma and the chroma axes: bt709 (default) or\n"
                 "                     bt601, or 16 numbers separated by commas: the rows Y, U, V and an\n"
                 "                     unused one, each r,g,b,offset (a row gives r R + g G + b B + offset)\n"
                 "  --rgb parade|overlay  how to draw the RGB waveform (default parade)\n"
                 "  --intensity X      scale of the waveform and vectorscope values, above 0 (default 1)\n"
                 "  --partials S       partial accumulators of the waveforms and the vectorscope, a\n"
                 "                     divisor of 256: 1, 2, 4, ... 256 (default 4)\n"
                 "  --tiles N          histogram tiles, a square (1, 4, 9, ...) whose side is at most the\n"
                 "                     picture's width and height (default 4)\n"
                 "  --threads T        threads per block of every scope, 1 to 1024 (default 256)\n"
                 "  --ignore MASK      histogram channels to ignore, the sum of any of 16 red, 32 green\n"
                 "                     and 64 blue (default 0)\n"
                 "  --help             this text\n");
}

// parse fills matrix with bt709 before reading the command line, so the zero matrix here is never
// used.
struct options {
    std::string input, output;
    unsigned int raw_width = 0, raw_height = 0;
    unsigned int tiles = 4, threads = 256, ignore = 0, partials = 4;
    colour_matrix matrix{};
    bool overlay = false;
    float intensity = 1.0f;
};

constexpr const char* program = "scopes";
constexpr unsigned int most_threads = 1024;  // per block, the devices' limit
// Channel c has the bit 16 << c: red 16, green 32, blue 64, 112 in all.
constexpr unsigned int ignorable_channels = 16 | 32 | 64;

// The side of a square tile count, or nothing for a count that is no square.
std::optional<unsigned int> tiling_side(long long tiles) {
    // The root is rounded, and the product is checked so that only exact squares pass. For
    // example, 8 gives sqrt 2.83, which rounds to 3; 3 * 3 = 9 is not 8, so 8 is refused. 9 gives
    // side 3.
    const auto side = static_cast<long long>(std::llround(std::sqrt(static_cast<double>(tiles))));
    if (side * side != tiles) return std::nullopt;
    return static_cast<unsigned int>(side);
}

// Reads the value of `option` into the options; false after the line that refuses it.
bool take_value(options& o, const std::string& option, const char* value) {
    using namespace option_values;
    if (option == "--raw") {
        return raw_size_option(program, option, value, o.raw_width, o.raw_height);
    } else if (option == "--tiles") {
        // The range is that of unsigned int, so the cast below keeps the value. Whether the side
        // fits the picture is checked in main, once the picture has been read.
        const std::optional<long long> tiles =
            whole_number(value, 1, std::numeric_limits<unsigned int>::max());
        if (!tiles || !tiling_side(*tiles))
            return refuse_value(program, option, "a square (1, 4, 9, 16 and so on)", value);
        o.tiles = static_cast<unsigned int>(*tiles);
    } else if (option == "--threads") {
        const std::optional<long long> threads = whole_number_option(program, option, value, 1, most_threads);
        if (!threads) return false;
        o.threads = static_cast<unsigned int>(*threads);
    } else if (option == "--ignore") {
        const std::optional<long long> mask = whole_number(value, 0, ignorable_channels);
        // The range 0..112 still admits numbers like 17, so the bit test refuses any bit outside
        // the three channels. For example, 48 (red and green) is accepted and 17 is refused.
        if (!mask || (*mask & ~ignorable_channels))
            return refuse_value(program, option, "0 or a sum of any of 16 (red), 32 (green) and 64 (blue)",
                                value);
        o.ignore = static_cast<unsigned int>(*mask);
    } else if (option == "--partials") {
        const std::optional<long long> partials = whole_number(value, 1, 256);
        // The divisors of 256 are exactly the powers of two from 1 to 256.
        if (!partials || 256 % *partials != 0)
            return refuse_value(program, option, "a divisor of 256: 1, 2, 4, 8, 16, 32, 64, 128 or 256",
                                value);
        o.partials = static_cast<unsigned int>(*partials);
    } else if (option == "--matrix") {
        std::string error;
        // On failure parse_numbers may already have overwritten part of o.matrix. Parsing stops
        // here, so that matrix is never used.
        if (!parse_colour_matrix(value, o.matrix, error)) {
            std::fprintf(stderr, "%s: %s\n", program, error.c_str());
            return false;
        }
    } else if (option == "--rgb") {
        const std::string style = value;
        if (style != "parade" && style != "overlay")
            return refuse_value(program, option, "parade or overlay", value);
        o.overlay = style == "overlay";
    } else if (option == "--intensity") {
        // A negative or not-a-number intensity would draw empty scopes, an infinite one NaN cells.
        const std::optional<float> intensity = finite_float(value);
        // Written as !(x > 0), the test also refuses NaN, because every comparison with NaN is
        // false.
        if (!intensity || !(*intensity > 0.0f))
            return refuse_value(program, option, "a number above 0", value);
        o.intensity = *intensity;
    } else {
        return unhandled_option(program, option);
    }
    return true;
}

// False after the line that says what is wrong; --help prints the usage and ends the program.
bool parse(int argc, char** argv, options& o) {
    std::string error;
    // The default matrix is set before the options are read, so a later --matrix replaces it. The
    // error is ignored because "bt709" is always a known name.
    parse_colour_matrix("bt709", o.matrix, error);
    const option_values::command_line_syntax syntax{
        .with_value = {"--raw", "--tiles", "--threads", "--ignore", "--partials", "--matrix", "--rgb",
                       "--intensity"},
        .files = {"INPUT", "OUTPUT.png"}};
    // Exactly the two positional files are expected. bind_front passes o as the first argument of
    // take_value for each option with a value.
    const auto files = option_values::read_command_line(
        program, argc, argv, syntax, [] { usage(stdout); }, std::bind_front(take_value, std::ref(o)));
    if (!files) return false;
    o.input = (*files)[0];
    o.output = (*files)[1];
    return true;
}

// OUTPUT.png with `suffix` before its extension (or at the end when it has none).
std::string companion(const std::string& output, const char* suffix) {
    // For example, "out.png" gives "out-luma.png", and "out" also gives "out-luma.png". A name
    // that is only ".png" (size 4) is not treated as having the extension, so it gives
    // ".png-luma.png".
    const bool png = output.size() > 4 && output.compare(output.size() - 4, 4, ".png") == 0;
    return (png ? output.substr(0, output.size() - 4) : output) + suffix + ".png";
}

const char* yes_no(unsigned int flag) {
    return flag ? "yes" : "no";
}

bool save(const std::string& path, const rgb_picture& picture) {
    std::string error;
    if (!write_png(path, picture.width, picture.height, picture.rgb, error)) {
        std::fprintf(stderr, "scopes: %s\n", error.c_str());
        return false;
    }
    std::printf("wrote %s\n", path.c_str());
    return true;
}

// The lowest and highest level (picture row) where `byte` of some cell is lit.
void print_lit_levels(const char* what, const std::vector<uint8_t>& cells, unsigned int byte) {
    // -1 marks "none lit yet". Cells are scanned in order and the level cell / 256 never
    // decreases, so the first lit cell gives the lowest level and the last gives the highest.
    int lowest = -1, highest = -1;
    for (unsigned int cell = 0; cell < scope_cells; ++cell) {
        if (cells[4 * cell + byte] == 0) continue;
        const int level = static_cast<int>(cell / 256);
        if (lowest < 0) lowest = level;
        highest = level;
    }
    if (lowest < 0) {
        std::printf("%s: no level lit\n", what);
    } else {
        std::printf("%s: levels %d..%d lit\n", what, lowest, highest);
    }
}

// A channel the mask does not ignore is in use when its first bin is not past its last.
bool channel_in_use(const unsigned int* stats, unsigned int channel, unsigned int ignore) {
    // A channel is empty when its first bin (stats[2c]) lies past its last bin (stats[2c + 1]).
    return !(ignore & (16u << channel)) && stats[2 * channel] <= stats[2 * channel + 1];
}

// The statistics record, read with bins as its positions. For a single bin the record's peak count
// is a nominal 1, not a number of samples, so it is not printed as one.
void print_histogram_statistics(const unsigned int* stats, unsigned int ignore, bool any_in_use) {
    const char* names[3] = {"red", "green", "blue"};
    for (unsigned int c = 0; c < 3; ++c) {
        std::printf("%s%s", c ? ", " : "", names[c]);
        if (ignore & (16u << c)) {
            std::printf(" ignored");
        } else if (channel_in_use(stats, c, ignore)) {
            std::printf(" bins %u..%u", stats[2 * c], stats[2 * c + 1]);
        } else {
            std::printf(" bins none");
        }
    }
    if (!any_in_use) {
        std::printf("\nall channels: no bin in use\n");
    } else if (stats[6] < stats[7]) {
        std::printf("\nall channels %u..%u, peak bin %u (%u samples)\n", stats[6], stats[7], stats[8],
                    stats[9]);
    } else {
        std::printf("\nall channels %u..%u, a single bin: the statistics give no peak count for it\n",
                    stats[6], stats[7]);
    }
}

bool run_histogram(const options& o, const half_rgba_image& image, unsigned short* pixels) {
    // The reads below find the two flag words at tiles * 3072 and the statistics record at tiles *
    // 3080. The extra 10 words hold statistics slots 0..9.
    device_array<unsigned int> hist(size_t{o.tiles} * 3080 + 10);
    device_array<float2> vertices(4 * bins);
    device_array<unsigned short> red(256), green(256), blue(256);
    device_array<ushort2> levels(bins);
    if (!hist.get() || !vertices.get() || !red.get() || !green.get() || !blue.get() || !levels.get()) {
        std::fprintf(stderr, "scopes: out of memory\n");
        return false;
    }
    // The vertices are zeroed before the kernel runs.
    cudaMemset(vertices.get(), 0, 4 * bins * sizeof(float2));
    // Slot 2 carries the tile count and slot 3 the threads per block; every other slot stays 0.
    unsigned int config[10] = {0, 0, o.tiles, o.threads};
    if (!CUDA_Histogram(hist.get(), vertices.get(), red.get(), green.get(), blue.get(), levels.get(), pixels,
                        image.width, image.height, config, o.ignore, false)) {
        return false;  // the library has said why
    }
    const std::vector<unsigned int> words = hist.read();
    const unsigned int* flags = &words[size_t{o.tiles} * 3072];
    const unsigned int* stats = &words[size_t{o.tiles} * 3080];
    bool any_in_use = false;
    // Ignored channels do not count. The grey range lines are drawn only when some channel is in
    // use.
    for (unsigned int c = 0; c < 3; ++c) any_in_use = any_in_use || channel_in_use(stats, c, o.ignore);
    if (!save(o.output,
              draw_histogram(vertices.read(),
                             any_in_use ? std::optional<bin_range>{{stats[6], stats[7]}} : std::nullopt)))
        return false;
    std::printf("%ux%u pixels, %u tiles\n", image.width, image.height, o.tiles);
    print_histogram_statistics(stats, o.ignore, any_in_use);
    std::printf("samples below range: %s, above range: %s\n", yes_no(flags[0]), yes_no(flags[1]));
    return true;
}

bool run_waveforms(const options& o, const half_rgba_image& image, unsigned short* pixels) {
    // Partial accumulators take 262144 words each, whatever they use; six flag words follow.
    const size_t accumulator_words = size_t{std::max(o.partials, 1u)} * 262144 + 6;
    device_array<unsigned int> luma_counts(accumulator_words), rgb_counts(accumulator_words);
    device_array<unsigned char> luma(4 * scope_cells), rgb(4 * scope_cells);
    if (!luma_counts.get() || !rgb_counts.get() || !luma.get() || !rgb.get()) {
        std::fprintf(stderr, "scopes: out of memory\n");
        return false;
    }
    // The luma picture's bytes 1 to 3 are only written where a cell is lit.
    cudaMemset(luma.get(), 0, 4 * scope_cells);
    unsigned int config[10] = {};
    config[4] = config[6] = o.partials;
    // For example, with the defaults of 4 partials and 256 threads, slots 4 and 6 get 4 and slots
    // 5 and 7 get 1024.
    config[5] = config[7] = o.partials * o.threads;
    if (!CUDA_Waveform_LUMA(luma.get(), luma_counts.get(), pixels, image.width, image.height, config,
                            o.intensity, false) ||
        !CUDA_Waveform_RGB(rgb.get(), rgb_counts.get(), pixels, image.width, image.height, config,
                           o.intensity, false)) {
        return false;
    }
    const std::vector<unsigned char> luma_cells = luma.read(), rgb_cells = rgb.read();
    if (!save(companion(o.output, "-luma"), draw_luma_waveform(luma_cells)) ||
        !save(companion(o.output, "-rgb"),
              o.overlay ? draw_rgb_overlay(rgb_cells) : draw_rgb_parade(rgb_cells))) {
        return false;
    }
    const std::vector<unsigned int> luma_words = luma_counts.read(), rgb_words = rgb_counts.read();
    // The flag words follow the partial accumulators. For luma, slot 0 is read as below 0 and slot
    // 3 as above 1. For RGB, slot c is read as below 0 and slot 3 + c as above 1.
    const unsigned int* luma_flags = &luma_words[size_t{o.partials} * 262144];
    const unsigned int* rgb_flags = &rgb_words[size_t{o.partials} * 262144];
    print_lit_levels("luma", luma_cells, 0);
    std::printf("luma below 0: %s, above 1: %s\n", yes_no(luma_flags[0]), yes_no(luma_flags[3]));
    const char* names[3] = {"red", "green", "blue"};
    for (unsigned int c = 0; c < 3; ++c) {
        print_lit_levels(names[c], rgb_cells, c);
        std::printf("%s below 0: %s, above 1: %s\n", names[c], yes_no(rgb_flags[c]),
                    yes_no(rgb_flags[3 + c]));
    }
    return true;
}

bool run_vectorscope(const options& o, const half_rgba_image& image, unsigned short* pixels) {
    // One word after the partial accumulators is read back as the count of pixels outside the
    // disc.
    device_array<unsigned int> counts(size_t{std::max(o.partials, 1u)} * scope_cells + 1);
    device_array<unsigned char> scope(4 * scope_cells);
    if (!counts.get() || !scope.get()) {
        std::fprintf(stderr, "scopes: out of memory\n");
        return false;
    }
    unsigned int config[10] = {};
    config[8] = o.partials;
    config[9] = o.threads;
    if (!LUK_VectorScope(scope.get(), counts.get(), pixels, image.width, image.height, config, o.intensity,
                         false))
        return false;
    const std::vector<unsigned char> cells = scope.read();
    const unsigned int outside_disc = counts.read()[size_t{std::max(o.partials, 1u)} * scope_cells];
    // o.matrix is passed again here; the drawing takes it as well as the cells.
    if (!save(companion(o.output, "-vectorscope"), draw_vectorscope(cells, o.matrix, outside_disc != 0)))
        return false;
    unsigned int lit = 0;
    // A cell counts as lit when its byte 0 is non-zero.
    for (unsigned int cell = 0; cell < scope_cells; ++cell) lit += cells[4 * cell] != 0;
    std::printf("vectorscope: %u cells lit, pixels outside the disc: %s\n", lit, yes_no(outside_disc));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    // Option errors end with 2. Failures while reading or computing end with 1.
    if (!parse(argc, argv, o)) return 2;
    half_rgba_image image;
    std::string error;
    if (!read_picture(o.input, o.raw_width, o.raw_height, image, error)) {
        std::fprintf(stderr, "scopes: %s\n", error.c_str());
        return 1;
    }
    // tiling_side always has a value here because take_value accepts only squares, and the default
    // of 4 is one. For example, 16 tiles on a picture 3 pixels high gives side 4 > 3, which is
    // refused.
    if (const unsigned int side = *tiling_side(o.tiles); side > image.width || side > image.height) {
        option_values::refuse_value(program, "--tiles",
                                    "a square whose side is at most the picture's width and height (" +
                                        std::to_string(image.width) + "x" + std::to_string(image.height) +
                                        ")",
                                    std::to_string(o.tiles));
        return 2;
    }
    if (!qv_setup_cuda_context(-1, reinterpret_cast<void*>(-1))) {
        std::fprintf(stderr, "scopes: no CUDA device could be set up\n");
        return 1;
    }
    // The matrix is loaded before any scope kernel runs.
    if (!LUK_StatsMatrix16Set(o.matrix.data())) return 1;

    // The half-float pixels are copied to the device once, and all three scopes read that copy.
    device_array<uint16_t> pixels(image.pixels.size());
    if (!pixels.get()) {
        std::fprintf(stderr, "scopes: out of memory\n");
        return 1;
    }
    cudaMemcpy(pixels.get(), image.pixels.data(), image.pixels.size() * sizeof(uint16_t),
               cudaMemcpyHostToDevice);

    // The histogram always runs first, then the waveforms if the picture is wide enough, then the
    // vectorscope. The first failure ends the program and skips the scopes after it.
    if (!run_histogram(o, image, pixels.get())) return 1;
    if (image.width < strips) {
        std::fprintf(stderr, "scopes: waveforms not drawn: the picture is narrower than %u pixels\n", strips);
    } else if (!run_waveforms(o, image, pixels.get())) {
        return 1;
    }
    return run_vectorscope(o, image, pixels.get()) ? 0 : 1;
}
