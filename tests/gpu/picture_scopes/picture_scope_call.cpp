/*
 * Builds, runs and checks one picture scope call on buffers primed with marker values. The
 * scope_call constructor sizes the accumulator for the kind and the number of partials, copies the
 * image in and fills that kind's slots of the ten-entry config; run dispatches to the kind's
 * export. check_against_reference joins the steps: load the colour matrix, compute the reference
 * counts once, then for each fiber order build a fresh call, run it and compare it word by word
 * and byte by byte. The accumulator holds the partial counts first, then unused words that must
 * keep the marker, then the flags at flags_offset.
 */
#include "picture_scope_call.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "cuda_cpu_testing.h"
#include "half_image.h"
#include "scope_test.h"
#include "velt_cuda.h"
#include "veltcore_testing.h"

namespace {

// One 256 x 256 grid per partial. Waveform flags sit after four grids per partial. For luma with
// one partial, counts fill words 0..65535, words 65536..262143 must keep the marker, and the flags
// are words 262144..262149.
constexpr size_t cells = 65536;
constexpr size_t waveform_partial_stride = 262144;

}  // namespace

std::string name_of(scope_kind kind) {
    switch (kind) {
        case scope_kind::luma:
            return "luma waveform";
        case scope_kind::rgb:
            return "RGB waveform";
        case scope_kind::vectorscope:
            return "vectorscope";
    }
    return {};
}

// Partial grids are packed one after another, three words per cell for RGB, e.g. RGB with 2
// partials counts 2 x 65536 x 3 = 393216 words.
size_t counted_words(scope_kind kind, unsigned int partials) {
    return partials * cells * (kind == scope_kind::rgb ? 3 : 1);
}

size_t flags_offset(scope_kind kind, unsigned int partials) {
    return kind == scope_kind::vectorscope ? partials * cells : partials * waveform_partial_stride;
}

// Waveforms have a below flag and an above flag for each of up to three channels; the vectorscope
// has one flag.
size_t flag_words(scope_kind kind) {
    return kind == scope_kind::vectorscope ? 1 : 6;
}

size_t accumulator_words(scope_kind kind, unsigned int partials) {
    return flags_offset(kind, partials) + flag_words(kind);
}

// pixels holds at least four elements, so an empty image still gets a buffer. accumulator and
// picture start filled with the markers, so anything the call leaves alone can be seen.
scope_call::scope_call(scope_kind kind, const half_image& image, unsigned int partials,
                       unsigned int threads_per_block)
    : kind(kind),
      width(image.width),
      height(image.height),
      pixels(std::max<size_t>(image.rgba.size(), 4), 0),
      accumulator(accumulator_words(kind, static_cast<int>(partials) < 1 ? 1 : partials), untouched_word),
      picture(4 * cells, untouched_byte) {
    // For an empty image the zeroed four-element buffer is passed as it is.
    if (!image.rgba.empty()) pixels.write(image.rgba);
    // Each kind reads its partial count and thread count from its own pair of slots. The waveforms
    // get the total thread count, e.g. 4 partials x 64 threads = 256, while the vectorscope gets
    // threads_per_block as it is.
    switch (kind) {
        case scope_kind::luma:
            config[6] = partials;
            config[7] = partials * threads_per_block;
            break;
        case scope_kind::rgb:
            config[4] = partials;
            config[5] = partials * threads_per_block;
            break;
        case scope_kind::vectorscope:
            config[8] = partials;
            config[9] = threads_per_block;
            break;
    }
}

bool scope_call::run(float intensity) {
    switch (kind) {
        case scope_kind::luma:
            return CUDA_Waveform_LUMA(picture.get(), accumulator.get(), pixels.get(), width, height, config,
                                      intensity, false);
        case scope_kind::rgb:
            return CUDA_Waveform_RGB(picture.get(), accumulator.get(), pixels.get(), width, height, config,
                                     intensity, false);
        case scope_kind::vectorscope:
            return LUK_VectorScope(picture.get(), accumulator.get(), pixels.get(), width, height, config,
                                   intensity, false);
    }
    return false;
}

// partials must not exceed the count the accumulator was sized for, since both slices are taken by
// iterator offsets into the words read back.
scope_counts scope_call::read_counts(unsigned int partials) const {
    const std::vector<uint32_t> words = accumulator.read();
    scope_counts counts;
    counts.partials.assign(words.begin(), words.begin() + counted_words(kind, partials));
    const auto flags = words.begin() + flags_offset(kind, partials);
    counts.flags.assign(flags, flags + flag_words(kind));
    return counts;
}

// The copy gives the export the non-const pointer it takes. A failed ASSERT returns only from this
// helper, so the caller carries on.
void set_colour_matrix(const colour_matrix& matrix) {
    colour_matrix copy = matrix;
    ASSERT_TRUE(LUK_StatsMatrix16Set(copy.data()));
}

scope_counts reference_counts(scope_kind kind, const half_image& image, const colour_matrix& matrix,
                              unsigned int partials) {
    switch (kind) {
        case scope_kind::luma:
            return reference_luma_waveform(image, matrix, partials);
        case scope_kind::rgb:
            return reference_rgb_waveform(image, partials);
        case scope_kind::vectorscope:
            return reference_vectorscope(image, matrix, partials);
    }
    return {};
}

std::vector<uint8_t> reference_picture(scope_kind kind, const scope_counts& counts, float intensity) {
    switch (kind) {
        case scope_kind::luma:
            // Luma is drawn onto a picture prefilled with untouched_byte, so its green and blue
            // bytes, and alpha where the value is zero, must keep the marker. The other two scopes
            // start from zero.
            return luma_picture(counts, intensity, std::vector<uint8_t>(4 * cells, untouched_byte));
        case scope_kind::rgb:
            return rgb_picture(counts, intensity);
        case scope_kind::vectorscope:
            return vectorscope_picture(counts, intensity);
    }
    return {};
}

// Each section stops at its first mismatch. Counts are labelled by partial and word within it,
// e.g. luma with 2 partials, word 70000 is partial 1, word 4464; picture byte 1030 is cell 257,
// row 1, column 1, byte 2.
void expect_matches_reference(const scope_call& call, unsigned int partials, const scope_counts& expected,
                              float intensity) {
    const std::vector<uint32_t> words = call.accumulator.read();
    const size_t counted = counted_words(call.kind, partials);
    for (size_t word = 0; word < counted; ++word) {
        ASSERT_EQ(words[word], expected.partials[word])
            << "partial " << word / (counted / partials) << ", word " << word % (counted / partials);
    }
    // Words between the counts and the flags must keep the marker.
    for (size_t word = counted; word < flags_offset(call.kind, partials); ++word) {
        ASSERT_EQ(words[word], untouched_word) << "unused word " << word;
    }
    const auto flags = words.begin() + flags_offset(call.kind, partials);
    EXPECT_EQ(std::vector<uint32_t>(flags, flags + flag_words(call.kind)), expected.flags);

    const std::vector<uint8_t> picture = call.picture.read();
    const std::vector<uint8_t> expected_picture = reference_picture(call.kind, expected, intensity);
    for (size_t byte = 0; byte < picture.size(); ++byte) {
        ASSERT_EQ(int(picture[byte]), int(expected_picture[byte]))
            << "cell " << byte / 4 << " (row " << byte / 4 / 256 << ", column " << byte / 4 % 256
            << "), byte " << byte % 4;
    }
}

// The reference does not depend on fiber order, so it is computed once. Each order gets a fresh
// call so that every run starts from marker-filled buffers. The image seed is width x 7 +
// partials, e.g. 300 and 4 give 2104. The final check covers errors captured during every run.
void check_against_reference(scope_kind kind, const split_case& c) {
    namespace stand_in = cuda_cpu::testing;
    const colour_matrix matrix = c.bt709 ? bt709_matrix() : colour_matrix{};
    set_colour_matrix(matrix);
    const half_image image = test_image(c.width, c.height, c.width * 7 + c.partials);
    const scope_counts expected = reference_counts(kind, image, matrix, c.partials);
    constexpr float intensity = 0.3f;

    for (auto order : fiber_orders(c.every_order)) {
        SCOPED_TRACE(static_cast<int>(order));
        stand_in::set_fiber_order(order);
        scope_call call(kind, image, c.partials, c.threads);
        ASSERT_TRUE(call.run(intensity))
            << ::testing::PrintToString(veltcore_testing::captured_texts(QV_MSG_ERROR));
        expect_matches_reference(call, c.partials, expected, intensity);
    }
    EXPECT_TRUE(veltcore_testing::captured_texts(QV_MSG_ERROR).empty());
}
