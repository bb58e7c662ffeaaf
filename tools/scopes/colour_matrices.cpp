/*
 * Turns the text of --matrix into a 16-float matrix in row order. The names bt601 and bt709 are
 * matched first, with case and dots ignored, and built from their kr and kb luma weights. Any
 * other text must be exactly 16 comma-separated finite numbers. A name is tried before the
 * numbers, so "BT.709" never reaches the number parser.
 */
#include "colour_matrices.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Y = kr R + kg G + kb B; U = (B - Y) / (2 (1 - kb)); V = (R - Y) / (2 (1 - kr)).
colour_matrix luma_chroma(double kr, double kb) {
    // The green weight makes the three luma weights sum to 1. For bt709, kg = 1 - 0.2126 - 0.0722
    // = 0.7152, u = 2 * 0.9278 = 1.8556 and v = 2 * 0.7874 = 1.5748.
    const double kg = 1 - kr - kb;
    const double u = 2 * (1 - kb), v = 2 * (1 - kr);
    const auto f = [](double value) { return static_cast<float>(value); };
    // The B term of U is (1 - kb) / u and the R term of V is (1 - kr) / v, and both reduce to
    // exactly 0.5. All offsets are zero because the input is full range.
    return {f(kr),      f(kg),      f(kb),      0.0f,  //
            f(-kr / u), f(-kg / u), 0.5f,       0.0f,  //
            0.5f,       f(-kg / v), f(-kb / v), 0.0f,  //
            0.0f,       0.0f,       0.0f,       0.0f};
}

std::string canonical_name(const std::string& text) {
    std::string name;
    for (char c : text) {
        if (c != '.') name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// strtof skips leading whitespace before each number, but a comma must follow each of the first 15
// numbers directly.
bool parse_numbers(const std::string& text, colour_matrix& matrix) {
    const char* cursor = text.c_str();
    for (size_t i = 0; i < matrix.size(); ++i) {
        char* end = nullptr;
        errno = 0;
        const float value = std::strtof(cursor, &end);
        if (end == cursor || errno == ERANGE || !std::isfinite(value)) return false;
        matrix[i] = value;
        cursor = end;
        if (i + 1 < matrix.size()) {
            if (*cursor != ',') return false;
            ++cursor;
        }
    }
    // Text is refused if anything follows the 16th number, such as a 17th value.
    return *cursor == '\0';
}

}  // namespace

bool parse_colour_matrix(const std::string& text, colour_matrix& matrix, std::string& error) {
    const std::string name = canonical_name(text);
    if (name == "bt709") {
        matrix = luma_chroma(0.2126, 0.0722);
        return true;
    }
    if (name == "bt601") {
        matrix = luma_chroma(0.299, 0.114);
        return true;
    }
    if (parse_numbers(text, matrix)) return true;
    error = "--matrix wants bt601, bt709 or 16 finite numbers separated by commas, got \"" + text + "\"";
    return false;
}
