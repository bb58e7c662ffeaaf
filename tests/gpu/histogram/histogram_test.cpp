// CUDA_Histogram on the CPU stand-in, checked against the host reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "cuda_cpu_testing.h"
#include "device_buffer.h"
#include "histogram_reference.h"
#include "scope_test.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

namespace stand_in = cuda_cpu::testing;

// Fill values the checks compare against to show that a word, index or coordinate was left
// unwritten.
constexpr uint32_t untouched_word = 0xDEADBEEF;
constexpr uint16_t untouched_index = 0xABCD;
constexpr float untouched_coordinate = -7.0f;

// The buffers of one histogram call, sized for `tiles` tiles.
struct histogram_call {
    // hist gets 3080 words per tile plus 10. These are 3072 partial words per tile, then the below
    // and above flags, then unused words up to tiles x 3080, where the 10 statistics words start.
    // For 4 tiles: partials 0 to 12287, flags 12288 and 12289, statistics 12320 to 12329. vbo
    // holds four vertices for each of 1024 bins, each index list has 256 entries, and levels has
    // one entry per bin.
    explicit histogram_call(const half_image& image, unsigned int tiles, unsigned int threads)
        : width(image.width),
          height(image.height),
          pixels(image.rgba.size(), 0),
          hist(size_t{tiles} * 3080 + 10, untouched_word),
          vbo(4096, float2{untouched_coordinate, untouched_coordinate}),
          red(256, untouched_index),
          green(256, untouched_index),
          blue(256, untouched_index),
          levels(1024, ushort2{untouched_index, untouched_index}) {
        pixels.write(image.rgba);
        // Only words 2 and 3 of the tuning table are set, the tile count and the threads per
        // block; the rest stay 0.
        config[2] = tiles;
        config[3] = threads;
    }

    // The last two arguments are the ignore mask and false throughout these tests.
    bool run(unsigned int mask) {
        return CUDA_Histogram(hist.get(), vbo.get(), red.get(), green.get(), blue.get(), levels.get(),
                              pixels.get(), width, height, config, mask, false);
    }

    unsigned int width, height;
    unsigned int config[10] = {};
    device_buffer<uint16_t> pixels;
    device_buffer<uint32_t> hist;
    device_buffer<float2> vbo;
    device_buffer<uint16_t> red, green, blue;
    device_buffer<ushort2> levels;
};

class Histogram : public ScopeTest {};

// The statistics record follows the 3080-word blocks of all tiles.
std::array<uint32_t, 10> stats_record(const std::vector<uint32_t>& hist, unsigned int tiles) {
    std::array<uint32_t, 10> record;
    std::copy_n(hist.begin() + tiles * 3080, record.size(), record.begin());
    return record;
}

// Checks every output of a call against the reference, and that nothing else was written.
void expect_matches_reference(const histogram_call& call, const histogram_result& expected,
                              unsigned int tiles) {
    const std::vector<uint32_t> hist = call.hist.read();
    const size_t partial_words = size_t{tiles} * 3072;
    // std::equal covers the whole partial region, so tile 0 must hold the merged sums and every
    // other tile its own counts.
    EXPECT_TRUE(std::equal(expected.partials.begin(), expected.partials.end(), hist.begin()))
        << "partials differ";
    EXPECT_EQ(hist[partial_words], expected.below);
    EXPECT_EQ(hist[partial_words + 1], expected.above);
    // Words between the flags and the statistics must keep the fill value.
    for (size_t word = partial_words + 2; word < size_t{tiles} * 3080; ++word) {
        ASSERT_EQ(hist[word], untouched_word) << "word " << word;
    }
    EXPECT_EQ(stats_record(hist, tiles), expected.stats);

    const std::vector<float2> vbo = call.vbo.read();
    const std::vector<ushort2> levels = call.levels.read();
    for (unsigned int b = 0; b < 1024; ++b) {
        for (unsigned int c = 0; c < 3; ++c) {
            // Vertex 4b + c carries the height of bin b for channel c, in y only. x is never
            // written, and vertex 4b + 3 is not written at all.
            ASSERT_EQ(vbo[4 * b + c].y, expected.heights[3 * b + c]) << "bin " << b << " channel " << c;
            ASSERT_EQ(vbo[4 * b + c].x, untouched_coordinate);
        }
        ASSERT_EQ(vbo[4 * b + 3].x, untouched_coordinate);
        ASSERT_EQ(vbo[4 * b + 3].y, untouched_coordinate);
        // Only .x of each level entry is written.
        ASSERT_EQ(levels[b].x, expected.levels[b]) << "bin " << b;
        ASSERT_EQ(levels[b].y, untouched_index);
    }
    EXPECT_EQ(call.red.read(), expected.lists[0]);
    EXPECT_EQ(call.green.read(), expected.lists[1]);
    EXPECT_EQ(call.blue.read(), expected.lists[2]);
}

// ---- Tilings against the reference ---------------------------------------------------

struct tiling_case {
    const char* name;
    friend void PrintTo(const tiling_case& c, std::ostream* out) { *out << c.name; }
    unsigned int width, height, tiles, threads, mask;
    bool every_order;  // else one run in the rotating order (keeps the full-HD cases quick)
};

class HistogramTiling : public Histogram, public ::testing::WithParamInterface<tiling_case> {};

TEST_P(HistogramTiling, MatchesTheReference) {
    const tiling_case& c = GetParam();
    // The seed comes from the width and tile count, so each case gets its own picture. The
    // reference is computed once for all orders.
    const half_image image = test_image(c.width, c.height, c.width * 31 + c.tiles);
    const histogram_result expected = reference_histogram(image, c.tiles, c.mask);

    for (auto order : fiber_orders(c.every_order)) {
        // Names the order in any failure below.
        SCOPED_TRACE(static_cast<int>(order));
        stand_in::set_fiber_order(order);
        // A fresh call per order, so each run starts from the fill values.
        histogram_call call(image, c.tiles, c.threads);
        ASSERT_TRUE(call.run(c.mask)) << ::testing::PrintToString(errors());
        expect_matches_reference(call, expected, c.tiles);
    }
    EXPECT_TRUE(errors().empty());
}

// 317 x 239 in 9 tiles gives uneven tiles of 80, 79 and 80 rows and 106, 105 and 106 columns.
// Masks 16, 32 and 64 leave out red, green and blue. 5 x 3 in 9 tiles gives one-row tiles of 2, 1
// and 2 columns. 1000 threads exceed any tile row of 317 x 239.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramTiling,
    ::testing::Values(tiling_case{"single_tile_1920x1080", 1920, 1080, 1, 256, 0, false},
                      tiling_case{"four_tiles_1920x1080", 1920, 1080, 4, 256, 0, false},
                      tiling_case{"nine_tiles_of_uneven_size", 317, 239, 9, 96, 0, true},
                      tiling_case{"four_tiles_red_ignored", 320, 240, 4, 128, 16, true},
                      tiling_case{"green_and_blue_ignored", 320, 240, 1, 64, 32 | 64, true},
                      tiling_case{"every_channel_ignored", 64, 48, 4, 32, 16 | 32 | 64, true},
                      tiling_case{"tiles_of_a_few_pixels", 5, 3, 9, 7, 0, true},
                      tiling_case{"more_threads_than_a_tile_row", 317, 239, 9, 1000, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Bin edges -------------------------------------------------------------------------

enum class outcome { counted, below_flag, above_flag };

// One red value for every pixel: result says whether it is counted or which flag it sets, and bin
// says where when it is counted.
struct bin_case {
    const char* name;
    friend void PrintTo(const bin_case& c, std::ostream* out) { *out << c.name; }
    float red;
    outcome result;
    unsigned int bin;  // when counted
};

class HistogramBins : public Histogram, public ::testing::WithParamInterface<bin_case> {};

TEST_P(HistogramBins, CountsOrFlagsTheRedValue) {
    const bin_case& c = GetParam();
    // Eight pixels of the same red, with green and blue at 0.5. Green therefore fills bin 512 with
    // 8, and red fills either one bin with 8 or none.
    half_image image(4, 2);
    for (unsigned int y = 0; y < 2; ++y) {
        for (unsigned int x = 0; x < 4; ++x) image.set(x, y, c.red, 0.5f, 0.5f);
    }
    histogram_call call(image, 1, 32);
    ASSERT_TRUE(call.run(0));

    const std::vector<uint32_t> hist = call.hist.read();
    uint32_t red_total = 0;
    // With one tile, the merged red counts are words 0, 3, ..., 3069.
    for (unsigned int b = 0; b < 1024; ++b) red_total += hist[3 * b];
    EXPECT_EQ(red_total, c.result == outcome::counted ? 8u : 0u);
    if (c.result == outcome::counted) {
        EXPECT_EQ(hist[3 * c.bin], 8u);
    }
    // With one tile, the below and above flags are words 3072 and 3073.
    EXPECT_EQ(hist[3072], c.result == outcome::below_flag ? 1u : 0u);
    EXPECT_EQ(hist[3073], c.result == outcome::above_flag ? 1u : 0u);
    EXPECT_EQ(hist[3 * 512 + 1], 8u) << "green still counted";
}

// Per the reference's trunc(v x 1023 + 0.5): 1.0004 stays below 1024 and lands in bin 1023, while
// 1.001 gives about 1024.5, truncates to 1024 and is flagged. -0.001 gives about -0.52, truncated
// to 0, so it is counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramBins,
    ::testing::Values(bin_case{"zero_is_bin_0", 0.0f, outcome::counted, 0},
                      bin_case{"one_is_the_last_bin", 1.0f, outcome::counted, 1023},
                      bin_case{"just_below_zero_truncates_to_bin_0", -0.001f, outcome::counted, 0},
                      bin_case{"further_below_zero_is_flagged", -0.002f, outcome::below_flag, 0},
                      bin_case{"just_above_one_is_the_last_bin", 1.0004f, outcome::counted, 1023},
                      bin_case{"further_above_one_is_flagged", 1.001f, outcome::above_flag, 0},
                      bin_case{"not_a_number_is_flagged_above", std::numeric_limits<float>::quiet_NaN(),
                               outcome::above_flag, 0},
                      bin_case{"plus_infinity_is_flagged_above", std::numeric_limits<float>::infinity(),
                               outcome::above_flag, 0},
                      bin_case{"minus_infinity_is_flagged_below", -std::numeric_limits<float>::infinity(),
                               outcome::below_flag, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Statistics ----------------------------------------------------------------------

std::array<uint32_t, 10> statistics_of(const half_image& image, unsigned int mask) {
    // One tile and 64 threads. Returns the ten statistics words: the first and last bin of red,
    // green and blue, then the first and last bin over all channels, then the peak bin and its
    // count.
    histogram_call call(image, 1, 64);
    EXPECT_TRUE(call.run(mask));
    return stats_record(call.hist.read(), 1);
}

TEST_F(Histogram, StatisticsNameFirstLastAndPeakBins) {
    half_image image(8, 8);
    for (unsigned int y = 0; y < 8; ++y) {
        for (unsigned int x = 0; x < 8; ++x) {
            if (x < 4) {
                image.set(x, y, 0.25f, 0.5f, 0.75f);  // bins 256, 512, 767
            } else {
                image.set(x, y, 0.5f, 0.5f, 0.5f);
            }
        }
    }
    // red 256..512, green 512 only, blue 512..767, any 256..767, peak bin 512 with green's 64.
    EXPECT_EQ(statistics_of(image, 0),
              (std::array<uint32_t, 10>{256, 512, 512, 512, 512, 767, 256, 767, 512, 64}));
    // Without green the peak is the first of the equal counts of 32 met in scan order.
    EXPECT_EQ(statistics_of(image, 32),
              (std::array<uint32_t, 10>{256, 512, 1024, 0, 512, 767, 256, 767, 256, 32}));
}

TEST_F(Histogram, StatisticsOfASingleBinGiveAPeakCountOfOne) {
    half_image image(16, 4);
    for (unsigned int y = 0; y < 4; ++y) {
        for (unsigned int x = 0; x < 16; ++x) image.set(x, y, 0.5f, 0.5f, 0.5f);
    }
    // Every component lands in bin 512, so first equals last. The single-bin branch then reports a
    // peak count of 1, not the 64 counted.
    EXPECT_EQ(statistics_of(image, 0),
              (std::array<uint32_t, 10>{512, 512, 512, 512, 512, 512, 512, 512, 512, 1}));
}

// ---- Geometry left out -------------------------------------------------------------------

struct missing_geometry_case {
    const char* name;
    friend void PrintTo(const missing_geometry_case& c, std::ostream* out) { *out << c.name; }
    bool vertices;
    bool levels;
};

class HistogramWithoutGeometry : public Histogram,
                                 public ::testing::WithParamInterface<missing_geometry_case> {};

TEST_P(HistogramWithoutGeometry, LeavesTheIndexListsUntouched) {
    const half_image image = test_image(64, 32, 5);
    histogram_call call(image, 4, 64);
    // All three index lists are nullptr, and so is either the vertex buffer or the levels list.
    // The call must still succeed and fill the histogram, while neither the vertices nor the
    // levels are written.
    const bool ok = CUDA_Histogram(call.hist.get(), GetParam().vertices ? call.vbo.get() : nullptr, nullptr,
                                   nullptr, nullptr, GetParam().levels ? call.levels.get() : nullptr,
                                   call.pixels.get(), image.width, image.height, call.config, 0, false);
    ASSERT_TRUE(ok) << ::testing::PrintToString(errors());
    // Red bin 512 of the merged counts is checked as a sample of the histogram.
    EXPECT_EQ(call.hist.read()[3 * 512], reference_histogram(image, 4, 0).partials[3 * 512]);
    for (const auto& v : call.vbo.read()) ASSERT_EQ(v.y, untouched_coordinate);
    for (const auto& l : call.levels.read()) ASSERT_EQ(l.x, untouched_index);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistogramWithoutGeometry,
                         ::testing::Values(missing_geometry_case{"no_vertex_buffer", false, true},
                                           missing_geometry_case{"no_levels_list", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Refused input ------------------------------------------------------------------------

struct bad_input_case {
    const char* name;
    friend void PrintTo(const bad_input_case& c, std::ostream* out) { *out << c.name; }
    unsigned int width, height, tiles, threads;
    // Nulls one of the pointers passed to the call, or is nullptr when the sizes alone are bad.
    void (*spoil)(void*& image, unsigned int*& config, unsigned short*& green);
    const char* error;
};

class HistogramBadInput : public Histogram, public ::testing::WithParamInterface<bad_input_case> {};

TEST_P(HistogramBadInput, IsRefusedBeforeAnythingIsWritten) {
    const bad_input_case& c = GetParam();
    const half_image image = test_image(c.width, c.height, 9);
    histogram_call call(image, c.tiles, c.threads);
    void* pixels = call.pixels.get();
    unsigned int* config = call.config;
    unsigned short* green = call.green.get();
    unsigned int* hist = call.hist.get();
    if (c.spoil) c.spoil(pixels, config, green);

    // A refused call returns false, files one report, runs no launch and leaves every hist word at
    // the fill value.
    EXPECT_FALSE(CUDA_Histogram(hist, call.vbo.get(), call.red.get(), green, call.blue.get(),
                                call.levels.get(), pixels, c.width, c.height, config, 0, false));
    EXPECT_EQ(errors(), std::vector<std::string>{std::string("CUDA Histogram Kernel Failed: ") + c.error});
    EXPECT_EQ(stand_in::launches_run(), 0u);
    for (uint32_t word : call.hist.read()) ASSERT_EQ(word, untouched_word);
}

// 3 and 0 are not positive squares. 16 tiles give 4 per side, more than the 3 columns or rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramBadInput,
    ::testing::Values(
        bad_input_case{"tile_count_not_a_square", 64, 64, 3, 64, nullptr,
                       "the tile count is not a positive square"},
        bad_input_case{"tile_count_zero", 64, 64, 0, 64, nullptr, "the tile count is not a positive square"},
        bad_input_case{"more_tiles_than_columns", 3, 100, 16, 64, nullptr,
                       "more tiles per side than image pixels"},
        bad_input_case{"more_tiles_than_rows", 100, 3, 16, 64, nullptr,
                       "more tiles per side than image pixels"},
        bad_input_case{"no_threads_per_block", 64, 64, 4, 0, nullptr, "no threads per block"},
        bad_input_case{"missing_channel_list", 64, 64, 4, 64,
                       [](void*&, unsigned int*&, unsigned short*& green) { green = nullptr; },
                       "a per-channel index list is missing"},
        bad_input_case{"no_image", 64, 64, 4, 64,
                       [](void*& image, unsigned int*&, unsigned short*&) { image = nullptr; }, "no image"},
        bad_input_case{"no_tuning_table", 64, 64, 4, 64,
                       [](void*&, unsigned int*& config, unsigned short*&) { config = nullptr; },
                       "no tuning table"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a hist buffer there is nothing to read afterwards, so only the report and the launch
// count are checked.
TEST_F(Histogram, NoHistogramBufferIsRefused) {
    const half_image image = test_image(16, 16, 3);
    histogram_call call(image, 1, 32);
    EXPECT_FALSE(CUDA_Histogram(nullptr, call.vbo.get(), call.red.get(), call.green.get(), call.blue.get(),
                                call.levels.get(), call.pixels.get(), 16, 16, call.config, 0, false));
    EXPECT_EQ(errors(), std::vector<std::string>{"CUDA Histogram Kernel Failed: no histogram buffer"});
    EXPECT_EQ(stand_in::launches_run(), 0u);
}

// ---- Launch failures -------------------------------------------------------------------------

struct launch_failure_case {
    const char* name;
    friend void PrintTo(const launch_failure_case& c, std::ostream* out) { *out << c.name; }
    unsigned int threads;
    int failing_launch;  // 0: none injected
    const char* error;
};

class HistogramLaunchFailure : public Histogram, public ::testing::WithParamInterface<launch_failure_case> {};

// Three launches are run even when one fails, and the failure is reported once, with CUDA's text
// for its code.
TEST_P(HistogramLaunchFailure, IsReportedAfterTheLastLaunch) {
    const launch_failure_case& c = GetParam();
    const half_image image = test_image(32, 32, 4);
    histogram_call call(image, 4, c.threads);
    if (c.failing_launch) stand_in::fail_launch(c.failing_launch);
    EXPECT_FALSE(call.run(0));
    EXPECT_EQ(errors(), std::vector<std::string>{std::string("CUDA Histogram Kernel Failed: ") + c.error});
    EXPECT_EQ(stand_in::launches_run(), 3u) << "the other launches still ran";
}

// 2048 threads per block with no injected failure must fail on the configuration alone. 64 threads
// with launch 2 made to fail gives the launch-failure text.
INSTANTIATE_TEST_SUITE_P(Cases, HistogramLaunchFailure,
                         ::testing::Values(launch_failure_case{"threads_above_the_device_limit", 2048, 0,
                                                               "invalid configuration argument"},
                                           launch_failure_case{"merge_launch_fails", 64, 2,
                                                               "unspecified launch failure"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
