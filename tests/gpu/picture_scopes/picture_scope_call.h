// One call of a picture scope (luma waveform, RGB waveform, vectorscope) on the CPU build, with
// its buffers filled with known values so that words and bytes the call did not touch show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "device_buffer.h"
#include "half_image.h"
#include "picture_scope_reference.h"

enum class scope_kind { luma, rgb, vectorscope };
std::string name_of(scope_kind kind);

constexpr uint32_t untouched_word = 0xDEADBEEF;
constexpr uint8_t untouched_byte = 0xA5;

// Words a scope's accumulator needs for S partials, where its counts end and its flags begin.
size_t accumulator_words(scope_kind kind, unsigned int partials);
size_t counted_words(scope_kind kind, unsigned int partials);
size_t flags_offset(scope_kind kind, unsigned int partials);
size_t flag_words(scope_kind kind);

struct scope_call {
    // `partials` goes into the tuning table as it is; the accumulator is sized for at least one
    // (as a signed value).
    scope_call(scope_kind kind, const half_image& image, unsigned int partials,
               unsigned int threads_per_block);

    bool run(float intensity);
    scope_counts read_counts(unsigned int partials) const;

    scope_kind kind;
    unsigned int width, height;
    unsigned int config[10] = {};
    device_buffer<uint16_t> pixels;
    device_buffer<uint32_t> accumulator;
    device_buffer<uint8_t> picture;
};

// Loads the colour matrix through the export the host uses.
void set_colour_matrix(const colour_matrix& matrix);

// The reference counts and picture of a scope.
scope_counts reference_counts(scope_kind kind, const half_image& image, const colour_matrix& matrix,
                              unsigned int partials);
std::vector<uint8_t> reference_picture(scope_kind kind, const scope_counts& counts, float intensity);

// Compares the accumulator, the words it must leave alone, the flags and the picture.
void expect_matches_reference(const scope_call& call, unsigned int partials, const scope_counts& expected,
                              float intensity);

// A scope run on test_image against the reference.
struct split_case {
    std::string name;
    friend void PrintTo(const split_case& c, std::ostream* out) { *out << c.name; }
    unsigned int width, height, partials, threads;
    bool bt709;        // else the zero matrix
    bool every_order;  // else one run in the rotating order (keeps the large cases quick)
};
void check_against_reference(scope_kind kind, const split_case& c);
