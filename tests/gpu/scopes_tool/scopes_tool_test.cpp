// The scopes tool end to end: a raw half-float picture in, the drawn scopes out as PNGs.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../../peers/media/command_output.h"
#include "half_image.h"
#include "program_run.h"

namespace {

namespace fs = std::filesystem;
using program_run::RefusalCase;

std::string program() {
    return std::string(std::getenv("LUMENRA_BUILD_DIR")) + "/bin/scopes";
}

media_peer::CommandResult run(const std::string& arguments) {
    return media_peer::runCommandWithStatus(program() + " " + arguments + " 2>&1");
}

struct rgb_pixels {
    unsigned int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows packed, top row first; empty when the file was not read

    const uint8_t* at(unsigned int x, unsigned int y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

rgb_pixels read_png(const std::string& file) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    rgb_pixels pixels;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return pixels;
    image.format = PNG_FORMAT_RGB;
    pixels.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        pixels.rgb.clear();
        return pixels;
    }
    pixels.width = image.width;
    pixels.height = image.height;
    return pixels;
}

std::pair<unsigned int, unsigned int> png_size(const std::string& file) {
    const rgb_pixels pixels = read_png(file);
    return {pixels.width, pixels.height};
}

class ScopesTool : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = program_run::TestFolder("scopes_tool");
        write_raw("in.raw", 64, 32);
    }
    // The picture as the tool's raw input: its halves as they lie in memory.
    void write_image(const char* name, const half_image& image) const {
        std::ofstream(folder_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.rgba.data()),
                   static_cast<std::streamsize>(image.rgba.size() * sizeof(uint16_t)));
    }
    // Red ramps across from 2^-7 to just below 2^-5 (halves 0x2000 to 0x2800), green is 0.5, blue
    // 0.25, alpha 1: every value in range, every chroma inside the disc.
    void write_raw(const char* name, unsigned int width, unsigned int height) const {
        half_image image(width, height);
        for (unsigned int y = 0; y < height; ++y) {
            for (unsigned int x = 0; x < width; ++x)
                image.set(x, y, from_half(static_cast<uint16_t>(0x2000 + x * (0x800 / width))), 0.5f, 0.25f);
        }
        write_image(name, image);
    }
    // 256 x 8 colour bars of 32 columns each: white, yellow, cyan, green, magenta, red, blue and
    // black, every component 0 or `amplitude`.
    void write_bars(const char* name, float amplitude) const {
        static constexpr int bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                           {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
        half_image image(256, 8);
        for (unsigned int y = 0; y < 8; ++y) {
            for (unsigned int x = 0; x < 256; ++x) {
                const int* bar = bars[x / 32];
                image.set(x, y, bar[0] * amplitude, bar[1] * amplitude, bar[2] * amplitude);
            }
        }
        write_image(name, image);
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string path(const char* name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

TEST_F(ScopesTool, DrawsTheHistogramOfARawPicture) {
    const media_peer::CommandResult result =
        run("--raw 64x32 --tiles 4 --threads 32 " + path("in.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Green 0.5 is bin 512 and blue 0.25 bin 256, each for all 2048 pixels.
    EXPECT_NE(result.output.find("green bins 512..512, blue bins 256..256"), std::string::npos)
        << result.output;

    EXPECT_EQ(png_size(path("out.png")), (std::pair<unsigned int, unsigned int>{1024, 320}));
}

// The other three scopes beside the histogram, and what they report.
TEST_F(ScopesTool, DrawsTheWaveformsAndTheVectorscope) {
    write_raw("wide.raw", 256, 8);
    const media_peer::CommandResult result =
        run("--raw 256x8 --partials 2 --threads 64 " + path("wide.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // 0.5 splits between levels 127 and 128, 0.25 x 255 = 63.75 between 63 and 64.
    EXPECT_NE(result.output.find("green: levels 127..128 lit"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("blue: levels 63..64 lit"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("pixels outside the disc: no"), std::string::npos) << result.output;
    using size = std::pair<unsigned int, unsigned int>;
    EXPECT_EQ(png_size(path("out.png")), (size{1024, 320}));
    EXPECT_EQ(png_size(path("out-luma.png")), (size{528, 528}));
    EXPECT_EQ(png_size(path("out-rgb.png")), (size{3 * 528 + 8, 528})) << "a parade of three panels";
    EXPECT_EQ(png_size(path("out-vectorscope.png")), (size{528, 528}));

    ASSERT_EQ(run("--raw 256x8 --rgb overlay " + path("wide.raw") + " " + path("overlay.png")).exitCode, 0);
    EXPECT_EQ(png_size(path("overlay-rgb.png")), (size{528, 528}));
}

// The zero matrix given as numbers puts every pixel at luma 0 and at the vectorscope's centre.
TEST_F(ScopesTool, TakesTheMatrixAsSixteenNumbers) {
    write_raw("wide.raw", 256, 8);
    const media_peer::CommandResult result = run("--raw 256x8 --matrix 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0 " +
                                                 path("wide.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("luma: levels 0..0 lit"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("vectorscope: 1 cells lit"), std::string::npos) << result.output;
}

TEST_F(ScopesTool, NarrowPictureGetsNoWaveforms) {
    const media_peer::CommandResult result = run("--raw 64x32 " + path("in.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("waveforms not drawn: the picture is narrower than 256 pixels"),
              std::string::npos)
        << result.output;
    EXPECT_TRUE(fs::exists(path("out-vectorscope.png")));
    EXPECT_FALSE(fs::exists(path("out-luma.png")));
    EXPECT_FALSE(fs::exists(path("out-rgb.png")));
}

// The statistics line of the histogram says what the record holds: a peak count of samples only
// when more than one bin is in use.
struct statistics_case {
    const char* name;
    friend void PrintTo(const statistics_case& c, std::ostream* out) { *out << c.name; }
    float grey;
    const char* options;
    const char* bins;        // the line of the channels' bins
    const char* statistics;  // the line of all channels
    bool bins_in_use;        // the picture marks the first and last bin in use with grey lines
};

class HistogramStatistics : public ScopesTool, public ::testing::WithParamInterface<statistics_case> {};

TEST_P(HistogramStatistics, SayWhatTheRecordHolds) {
    const statistics_case& c = GetParam();
    write_image("grey.raw", uniform_image(64, 32, c.grey, c.grey, c.grey));
    const media_peer::CommandResult result =
        run(std::string("--raw 64x32 ") + c.options + " " + path("grey.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(std::string("\n") + c.bins + "\n" + c.statistics + "\n"), std::string::npos)
        << result.output;
    const rgb_pixels picture = read_png(path("out.png"));
    ASSERT_FALSE(picture.rgb.empty());
    bool grey_line = false;
    for (size_t i = 0; i < picture.rgb.size(); i += 3) {
        grey_line =
            grey_line || (picture.rgb[i] == 110 && picture.rgb[i + 1] == 110 && picture.rgb[i + 2] == 110);
    }
    EXPECT_EQ(grey_line, c.bins_in_use);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramStatistics,
    ::testing::Values(
        statistics_case{"one_bin", 0.5f, "", "red bins 512..512, green bins 512..512, blue bins 512..512",
                        "all channels 512..512, a single bin: the statistics give no peak count for it",
                        true},
        statistics_case{"every_sample_above_range", 2.0f, "",
                        "red bins none, green bins none, blue bins none", "all channels: no bin in use",
                        false},
        statistics_case{"every_channel_ignored", 0.5f, "--ignore 112",
                        "red ignored, green ignored, blue ignored", "all channels: no bin in use", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScopesTool, PeakOfSeveralBinsCountsItsSamples) {
    const media_peer::CommandResult result = run("--raw 64x32 " + path("in.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Blue's 2048 samples in bin 256 come first among the largest counts.
    EXPECT_NE(result.output.find(", peak bin 256 (2048 samples)\n"), std::string::npos) << result.output;
}

// The vectorscope picture: cells of 2 x 2 pixels in a panel 8 pixels in, so U = V = 0 is pixel
// (263, 264) and the edge of the disc U^2 + V^2 = 0.25, which the scope counts in, lies 255 pixels
// from it.
constexpr int centre_x = 263, centre_y = 264;
constexpr double disc_radius = 255;

bool is_background(const uint8_t* p) {
    return p[0] == 16 && p[1] == 16 && p[2] == 16;
}
bool is_grey(const uint8_t* p) {
    return p[0] == p[1] && p[1] == p[2];
}
bool is_red(const uint8_t* p) {
    return p[0] > p[1] + 100 && p[0] > p[2] + 100;
}
// Traces are green-white, (3s / 4, s, 3s / 4); target boxes saturated hues.
bool is_trace(const uint8_t* p) {
    return p[1] > p[0] && p[0] == p[2] && 2 * p[0] >= p[1];
}
bool is_target(const uint8_t* p) {
    return *std::max_element(p, p + 3) - *std::min_element(p, p + 3) >= 150;
}

// A box of a target's hue encloses pixel (x, y): one lies within 12 pixels in each direction.
bool inside_a_target(const rgb_pixels& picture, int x, int y) {
    for (const auto& [dx, dy] : {std::pair{1, 0}, std::pair{-1, 0}, std::pair{0, 1}, std::pair{0, -1}}) {
        bool found = false;
        for (int step = 1; step <= 12 && !found; ++step) {
            const int tx = x + dx * step, ty = y + dy * step;
            found = tx >= 0 && ty >= 0 && tx < static_cast<int>(picture.width) &&
                    ty < static_cast<int>(picture.height) && is_target(picture.at(tx, ty));
        }
        if (!found) return false;
    }
    return true;
}

struct bars_case {
    const char* name;
    friend void PrintTo(const bars_case& c, std::ostream* out) { *out << c.name; }
    float amplitude;
    const char* matrix;
    bool outside_disc;  // the bars' chroma lies beyond the disc
};

class VectorscopeOfBars : public ScopesTool, public ::testing::WithParamInterface<bars_case> {};

// What the picture shows a colourist: each bar's dot inside its target, nothing beyond the disc
// (no target the scope could never light), and a red edge when the scope flagged pixels beyond it.
TEST_P(VectorscopeOfBars, ShowsOnlyWhatTheScopeCanCount) {
    const bars_case& c = GetParam();
    write_bars("bars.raw", c.amplitude);
    const media_peer::CommandResult result =
        run(std::string("--raw 256x8 --matrix ") + c.matrix + " " + path("bars.raw") + " " + path("out.png"));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find(std::string("pixels outside the disc: ") + (c.outside_disc ? "yes" : "no")),
              std::string::npos)
        << result.output;
    const rgb_pixels picture = read_png(path("out-vectorscope.png"));
    ASSERT_EQ(picture.width, 528u);

    size_t drawn_beyond_disc = 0, edge = 0, edge_in_other_colours = 0, dots = 0, dots_outside_targets = 0;
    for (int y = 0; y < static_cast<int>(picture.height); ++y) {
        for (int x = 0; x < static_cast<int>(picture.width); ++x) {
            const uint8_t* p = picture.at(x, y);
            const int dx = x - centre_x, dy = y - centre_y;
            const double distance = std::hypot(dx, dy);
            if (distance > disc_radius + 2.5) {
                drawn_beyond_disc += !is_background(p);
            } else if (distance > disc_radius - 1.5 && std::abs(dx) > 2 && std::abs(dy) > 2) {
                if (is_background(p)) continue;
                ++edge;
                edge_in_other_colours += c.outside_disc ? !is_red(p) : !is_grey(p);
            } else if (distance > 3 && is_trace(p)) {
                ++dots;
                dots_outside_targets += !inside_a_target(picture, x, y);
            }
        }
    }
    EXPECT_EQ(drawn_beyond_disc, 0u) << "pixels drawn beyond the disc";
    EXPECT_GT(edge, 0u) << "no edge of the disc";
    EXPECT_EQ(edge_in_other_colours, 0u) << "of " << edge << " pixels of the disc's edge";
    // Six bars, each a dot of one cell, 2 x 2 pixels, unless their chroma lies beyond the disc.
    if (c.outside_disc) {
        EXPECT_EQ(dots, 0u);
    } else {
        EXPECT_GE(dots, 6u * 4);
    }
    EXPECT_EQ(dots_outside_targets, 0u) << "of " << dots << " pixels of dots";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VectorscopeOfBars,
    ::testing::Values(bars_case{"bt709_75_percent", 0.75f, "bt709", false},
                      bars_case{"bt601_75_percent", 0.75f, "bt601", false},
                      bars_case{"bt709_100_percent", 1.0f, "bt709", true},
                      bars_case{"bt601_100_percent", 1.0f, "bt601", true},
                      // BT.709 with half its chroma: the 100% targets lie inside the disc and light.
                      bars_case{"half_chroma_100_percent", 1.0f,
                                "0.2126,0.7152,0.0722,0,-0.057286,-0.192714,0.25,0,"
                                "0.25,-0.227077,-0.022923,0,0,0,0,0",
                                false}),
    [](const auto& info) { return std::string(info.param.name); });

struct refusal_case {
    const char* name;
    friend void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }
    const char* options;
    const char* message;
};

class ScopesToolRefuses : public ScopesTool, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(ScopesToolRefuses, BadInputWithAReason) {
    const media_peer::CommandResult result =
        run(std::string(GetParam().options) + " " + path("in.raw") + " " + path("out.png"));
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find(GetParam().message), std::string::npos) << result.output;
    EXPECT_FALSE(fs::exists(path("out.png")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScopesToolRefuses,
    ::testing::Values(
        refusal_case{"raw_size_does_not_match", "--raw 64x33", "expected 16896 for 64x33"},
        refusal_case{"not_a_png", "", "in.raw"},
        refusal_case{"unknown_matrix", "--raw 64x32 --matrix bt2020",
                     "--matrix wants bt601, bt709 or 16 finite numbers"},
        refusal_case{"fifteen_matrix_numbers", "--raw 64x32 --matrix 1,2,3,4,5,6,7,8,9,10,11,12,13,14,15",
                     "--matrix wants bt601, bt709 or 16 finite numbers"},
        refusal_case{"unknown_rgb_style", "--raw 64x32 --rgb sideways", "--rgb wants parade or overlay"},
        refusal_case{"intensity_not_a_number", "--raw 64x32 --intensity bright",
                     "--intensity wants a number"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the help rules out is refused before the picture is read: one line that names the option
// and what it takes, or the files that are missing, and status 2.
// Arguments: {in} and {out} stand for the test's picture and output
class ScopesToolOptions : public ScopesTool, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ScopesToolOptions, RefusesWhatTheHelpRulesOut) {
    program_run::ExpectRefused(program(), GetParam(), {{"{in}", path("in.raw")}, {"{out}", path("out.png")}},
                               path("out.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScopesToolOptions,
    ::testing::Values(
        RefusalCase{"partials_not_a_divisor_of_256", "--raw 64x32 --partials 3 {in} {out}",
                    "--partials wants a divisor of 256: 1, 2, 4, 8, 16, 32, 64, 128 or 256, got \"3\""},
        RefusalCase{"no_partials", "--raw 64x32 --partials 0 {in} {out}",
                    "--partials wants a divisor of 256"},
        RefusalCase{"negative_intensity", "--raw 64x32 --intensity -1 {in} {out}",
                    "--intensity wants a number above 0, got \"-1\""},
        RefusalCase{"intensity_not_a_number", "--raw 64x32 --intensity nan {in} {out}",
                    "--intensity wants a number above 0, got \"nan\""},
        RefusalCase{"infinite_intensity", "--raw 64x32 --intensity inf {in} {out}",
                    "--intensity wants a number above 0"},
        RefusalCase{"zero_intensity", "--raw 64x32 --intensity 0 {in} {out}",
                    "--intensity wants a number above 0"},
        RefusalCase{"tile_count_not_a_square", "--raw 64x32 --tiles 3 {in} {out}",
                    "--tiles wants a square (1, 4, 9, 16 and so on), got \"3\""},
        RefusalCase{"more_tiles_a_side_than_rows", "--raw 64x32 --tiles 1089 {in} {out}",
                    "--tiles wants a square whose side is at most the picture's width and height (64x32), "
                    "got \"1089\""},
        RefusalCase{"no_threads", "--raw 64x32 --threads 0 {in} {out}",
                    "--threads wants a whole number from 1 to 1024, got \"0\""},
        RefusalCase{"more_threads_than_a_block_has", "--raw 64x32 --threads 1025 {in} {out}",
                    "--threads wants a whole number from 1 to 1024"},
        RefusalCase{"threads_not_a_number", "--raw 64x32 --threads many {in} {out}",
                    "--threads wants a whole number from 1 to 1024"},
        RefusalCase{"ignore_mask_of_no_channel", "--raw 64x32 --ignore 8 {in} {out}",
                    "--ignore wants 0 or a sum of any of 16 (red), 32 (green) and 64 (blue), got \"8\""},
        RefusalCase{"raw_size_without_height", "--raw 64x {in} {out}", "--raw wants WxH"},
        RefusalCase{"negative_raw_size", "--raw -64x32 {in} {out}", "--raw wants WxH"},
        RefusalCase{"unknown_option", "--raw 64x32 --bogus {in} {out}",
                    "unknown option --bogus (see --help)"},
        RefusalCase{"option_without_value", "--raw 64x32 {in} {out} --tiles",
                    "option --tiles needs a value (see --help)"},
        RefusalCase{"no_output", "--raw 64x32 {in}", "OUTPUT.png is missing (see --help)"},
        RefusalCase{"no_files", "--raw 64x32", "INPUT and OUTPUT.png are missing (see --help)"},
        RefusalCase{"a_file_too_many", "--raw 64x32 {in} {out} {out}", "one file too many"}),
    program_run::CaseName);

}  // namespace
