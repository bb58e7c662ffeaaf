// LUK_VectorScope: its bands, cells, disc and partials (the general comparison with the
// reference is in picture_scope_test.cpp).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "picture_scope_call.h"
#include "picture_scope_reference.h"
#include "scope_test.h"

namespace {

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

class Vectorscope : public ScopeTest {};

// Rows 1 and 2 of the matrix as offsets only: every pixel lies at (u, v).
colour_matrix fixed_point(float u, float v) {
    colour_matrix m{};
    m[7] = u;
    m[11] = v;
    return m;
}

// U = R, V = G.
colour_matrix red_green_plane() {
    colour_matrix m{};
    m[4] = 1.0f;
    m[9] = 1.0f;
    return m;
}

constexpr unsigned int pixels = 16 * 16;

// The totals of a 16 x 16 picture's vectorscope, one partial.
scope_counts totals_of(const half_image& image) {
    scope_call call(scope_kind::vectorscope, image, 1, 64);
    EXPECT_TRUE(call.run(1.0f));
    return call.read_counts(1);
}

// Every count of the scope lies in one cell.
void expect_all_in(const scope_counts& counts, unsigned int row, unsigned int column) {
    for (unsigned int cell = 0; cell < 65536; ++cell) {
        ASSERT_EQ(counts.partials[cell], cell == row * 256 + column ? pixels : 0u)
            << "row " << cell / 256 << ", column " << cell % 256;
    }
}

TEST_F(Vectorscope, BandsStartAtTheRowsOf256Over18) {
    EXPECT_EQ(vectorscope_band_edges(),
              (std::array<unsigned int, 19>{0, 14, 28, 43, 57, 71, 85, 100, 114, 128, 142, 156, 171, 185, 199,
                                            213, 228, 242, 256}));
}

// V at a band's lower limit is the band's first row; just below, the previous band's last.
TEST_F(Vectorscope, BandEdgesDecideTheRow) {
    const std::array<unsigned int, 19> edges = vectorscope_band_edges();
    const half_image image = uniform_image(16, 16, 0, 0, 0);
    for (unsigned int band = 0; band < 18; ++band) {
        SCOPED_TRACE(band);
        const float v_low = static_cast<float>(edges[band]) / 256.0f - 0.5f;
        set_colour_matrix(fixed_point(0, v_low));
        expect_all_in(totals_of(image), edges[band], 127);
        if (band > 0) {
            set_colour_matrix(fixed_point(0, std::nextafter(v_low, -1.0f)));
            expect_all_in(totals_of(image), edges[band] - 1, 127);
        }
    }
}

// U = 0 x R x infinity: not a number, while V = 0.
colour_matrix u_not_a_number() {
    colour_matrix m{};
    m[4] = infinity;
    return m;
}

// U = R x 1e38, whose square overflows to infinity, while V = G.
colour_matrix u_overflowing() {
    colour_matrix m{};
    m[4] = 1e38f;
    m[9] = 1.0f;
    return m;
}

struct point_case {
    const char* name;
    friend void PrintTo(const point_case& c, std::ostream* out) { *out << c.name; }
    float red, green;  // U and V under red_green_plane
    bool counted;
    unsigned int row, column;  // when counted
    uint32_t flag;
    colour_matrix (*matrix)() = red_green_plane;
};

class VectorscopePoint : public Vectorscope, public ::testing::WithParamInterface<point_case> {};

TEST_P(VectorscopePoint, LandsInItsCellOrNowhere) {
    const point_case& c = GetParam();
    set_colour_matrix(c.matrix());
    const scope_counts counts = totals_of(uniform_image(16, 16, c.red, c.green, 0));
    if (c.counted) {
        expect_all_in(counts, c.row, c.column);
    } else {
        for (unsigned int cell = 0; cell < 65536; ++cell) ASSERT_EQ(counts.partials[cell], 0u) << cell;
    }
    EXPECT_EQ(counts.flags[0], c.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VectorscopePoint,
    ::testing::Values(
        // Counted once, by band 9 alone: no other band writes anything.
        point_case{"neutral_in_row_128_column_127", 0, 0, true, 128, 127, 0},
        point_case{"u_minus_half_in_column_0", -0.5f, 0, true, 128, 0, 0},
        point_case{"u_half_in_column_255", 0.5f, 0, true, 128, 255, 0},
        point_case{"v_minus_half_in_row_0", 0, -0.5f, true, 0, 127, 0},
        point_case{"v_half_in_the_last_band", 0, 0.5f, true, 255, 127, 0},
        point_case{"outside_the_disc_is_flagged", 0.4f, 0.4f, false, 0, 0, 1},
        point_case{"above_the_disc_in_the_raised_last_band_is_flagged", 0, 0.55f, false, 0, 0, 1},
        point_case{"above_every_band_is_ignored", 0, 0.7f, false, 0, 0, 0},
        point_case{"below_every_band_is_ignored", 0, -0.6f, false, 0, 0, 0},
        // A pixel that is not a number, or infinite, has V not a number (0 x NaN) or beyond every
        // band: no band counts or flags it.
        point_case{"not_a_number_is_ignored", nan_value, 0.1f, false, 0, 0, 0},
        point_case{"infinite_is_ignored", 0.1f, infinity, false, 0, 0, 0},
        // Within a band, a U that is not a number or overflows lies outside the disc.
        point_case{"u_not_a_number_in_a_band_is_flagged", 0, 0, false, 0, 0, 1, u_not_a_number},
        point_case{"u_overflowing_in_a_band_is_flagged", 1.0f, 0, false, 0, 0, 1, u_overflowing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Vectorscope, ZeroMatrixPutsEveryPixelAtTheCentre) {
    set_colour_matrix(colour_matrix{});
    expect_all_in(totals_of(ramp_image(16, 16)), 128, 127);
}

// A partial count of 0 (or below 1 as a signed value) works as one partial.
TEST_F(Vectorscope, PartialCountBelowOneMeansOne) {
    set_colour_matrix(bt709_matrix());
    const half_image image = test_image(64, 16, 4);
    const scope_counts expected = reference_vectorscope(image, bt709_matrix(), 1);
    for (unsigned int entry : {0u, 0x80000000u}) {
        SCOPED_TRACE(entry);
        scope_call call(scope_kind::vectorscope, image, entry, 64);
        ASSERT_TRUE(call.run(1.0f)) << ::testing::PrintToString(errors());
        expect_matches_reference(call, 1, expected, 1.0f);
    }
}

// 31 / 7 rounds so that 7 shares in float end at pixel 30: the last partial still takes it.
TEST_F(Vectorscope, LastPartialReachesTheLastPixel) {
    set_colour_matrix(colour_matrix{});
    scope_call call(scope_kind::vectorscope, ramp_image(31, 1), 7, 32);
    ASSERT_TRUE(call.run(1.0f)) << ::testing::PrintToString(errors());
    EXPECT_EQ(call.read_counts(7).partials[128 * 256 + 127], 31u);
}

// Unlike the waveforms, the vectorscope takes any picture size.
class VectorscopeShape : public Vectorscope, public ::testing::WithParamInterface<split_case> {};

TEST_P(VectorscopeShape, MatchesTheReference) {
    check_against_reference(scope_kind::vectorscope, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Cases, VectorscopeShape,
                         ::testing::Values(split_case{"narrower_than_256", 5, 3, 4, 32, true, true},
                                           split_case{"more_partials_than_pixels", 16, 1, 32, 32, true, true},
                                           split_case{"no_pixels", 0, 0, 2, 32, true, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
