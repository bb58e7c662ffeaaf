/*
 * Renders scope results as RGB pictures. Each public function allocates an rgb_picture filled with
 * a grey, draws its graticule (level lines, or the disc, axes and target boxes), then the traces.
 * Every mark goes through lighten, which keeps each channel's maximum, so graticule and traces
 * combine the same whichever is drawn first. The scope cells hold 4 bytes each, and their cell row
 * 0 is turned into the bottom display row.
 */
#include "scope_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr unsigned int side = 256;  // cells of a scope picture
constexpr unsigned int scale = 2;   // display pixels per cell
// With these values a panel is 512 pixels wide and a framed panel 528.
constexpr unsigned int panel = side * scale;
constexpr unsigned int margin = 8;  // around a panel, so that traces at its edges stand clear
constexpr unsigned int framed = panel + 2 * margin;
constexpr uint8_t background = 16;

// A cell's byte as a brightness: logarithmic, so 1 is faint and 255 full.
uint8_t shade(uint8_t value) {
    // Zero stays black, which lets draw_cells skip the cell; 1 gives log(2)/log(256) x 255 = 31.9,
    // rounded to 32, and 255 gives exactly 255.
    if (value == 0) return 0;
    return static_cast<uint8_t>(std::lround(std::log1p(value) / std::log(256.0) * 255.0));
}

// Taking the maximum per channel means a later mark never dims an earlier one, and overlapping
// marks show the brighter value of each channel.
void lighten(uint8_t* pixel, uint8_t r, uint8_t g, uint8_t b) {
    pixel[0] = std::max(pixel[0], r);
    pixel[1] = std::max(pixel[1], g);
    pixel[2] = std::max(pixel[2], b);
}

// Horizontal lines at 0, 10%, ... 100% of the levels across the panel at x0.
void draw_level_lines(rgb_picture& picture, unsigned int x0) {
    for (unsigned int tenth = 0; tenth <= 10; ++tenth) {
        // Rounds tenth x 25.5 to a level, so tenth 5 gives 127.5, rounded to 128, and tenth 10
        // gives 255.
        const auto level = static_cast<unsigned int>(std::lround(tenth * 25.5));
        // Puts the line through the middle of the cell's display rows: level 0 gives 8 + 510 + 1 =
        // 519, and level 255 gives 9.
        const unsigned int y = margin + (side - 1 - level) * scale + scale / 2;
        // The 0% and 100% lines are drawn brighter than the inner ones.
        const bool edge = tenth == 0 || tenth == 10;
        for (unsigned int x = x0; x < x0 + panel; ++x)
            lighten(picture.at(x, y), edge ? 110 : 60, edge ? 95 : 52, edge ? 45 : 25);
    }
}

// Fills the display pixels of cell (row, column) of the panel at x0, row 0 at the bottom.
template <typename Colour>
void draw_cells(rgb_picture& picture, unsigned int x0, Colour&& colour) {
    for (unsigned int row = 0; row < side; ++row) {
        for (unsigned int column = 0; column < side; ++column) {
            // The lambda gets the cell index row x 256 + column, so callers read byte 4 x cell +
            // channel.
            const std::array<uint8_t, 3> c = colour(row * side + column);
            // An all-black colour would change nothing under lighten, so the cell is skipped.
            if (c[0] == 0 && c[1] == 0 && c[2] == 0) continue;
            for (unsigned int dy = 0; dy < scale; ++dy) {
                for (unsigned int dx = 0; dx < scale; ++dx)
                    lighten(picture.at(x0 + column * scale + dx, margin + (side - 1 - row) * scale + dy),
                            c[0], c[1], c[2]);
            }
        }
    }
}

// Continuous cell coordinates of a chroma point: column U x 255 + 127.5, row about
// (V + 0.5) x 255 + 0.5, as the vectorscope's bands place it.
struct display_point {
    double x, y;
};
display_point chroma_point(double u, double v) {
    // For U = V = 0 this gives column 127.5 and row 128, so the point lands at display (263, 264).
    const double column = u * 255 + 127.5, row = (v + 0.5) * 255 + 0.5;
    return {margin + column * scale, margin + (side - row) * scale};
}

void plot(rgb_picture& picture, double x, double y, uint8_t r, uint8_t g, uint8_t b) {
    // Points off the picture are dropped. Because negatives are rejected first, the cast truncates
    // toward zero.
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return;
    lighten(picture.at(static_cast<unsigned int>(x), static_cast<unsigned int>(y)), r, g, b);
}

void draw_box(rgb_picture& picture, display_point centre, double half, const std::array<uint8_t, 3>& colour) {
    // Steps of half a pixel keep each side unbroken. Each step plots one point on every side.
    for (double d = -half; d <= half; d += 0.5) {
        plot(picture, centre.x + d, centre.y - half, colour[0], colour[1], colour[2]);
        plot(picture, centre.x + d, centre.y + half, colour[0], colour[1], colour[2]);
        plot(picture, centre.x - half, centre.y + d, colour[0], colour[1], colour[2]);
        plot(picture, centre.x + half, centre.y + d, colour[0], colour[1], colour[2]);
    }
}

// Reads the matrix as rows of four entries: three weights and an offset.
double apply_row(const colour_matrix& m, unsigned int row, double r, double g, double b) {
    return m[4 * row] * r + m[4 * row + 1] * g + m[4 * row + 2] * b + m[4 * row + 3];
}

}  // namespace

rgb_picture::rgb_picture(unsigned int w, unsigned int h, uint8_t grey)
    : width(w), height(h), rgb(size_t{w} * h * 3, grey) {}

rgb_picture draw_histogram(const std::vector<float2>& vertices, std::optional<bin_range> in_use) {
    constexpr unsigned int bins = 1024, plot_height = 320;
    constexpr uint8_t empty = 24;
    // Starting at 1 keeps the divisor nonzero, so an all-zero input draws no bars. The vertices
    // are read at 4 x bin + channel, so the vector needs at least 4096 entries.
    float tallest = 1.0f;
    for (unsigned int b = 0; b < bins; ++b) {
        for (unsigned int c = 0; c < 3; ++c) tallest = std::max(tallest, std::log1p(vertices[4 * b + c].y));
    }
    rgb_picture picture(bins, plot_height, empty);
    for (unsigned int x = 0; x < bins; ++x) {
        for (unsigned int c = 0; c < 3; ++c) {
            // A bin matching the tallest height gets 319 pixels. Each channel lights only its own
            // byte, so overlapping bars mix into yellow, cyan, magenta or white.
            const auto bar = static_cast<unsigned int>(
                std::log1p(vertices[4 * x + c].y) / tallest * (plot_height - 1) + 0.5f);
            for (unsigned int h = 0; h < bar; ++h) picture.at(x, plot_height - 1 - h)[c] = 230;
        }
        // Only pixels still holding the empty grey are painted, so the marker lines stay behind
        // the bars.
        if (in_use && (x == in_use->first || x == in_use->last)) {
            for (unsigned int y = 0; y < plot_height; ++y) {
                uint8_t* pixel = picture.at(x, y);
                if (pixel[0] == empty && pixel[1] == empty && pixel[2] == empty) std::fill_n(pixel, 3, 110);
            }
        }
    }
    return picture;
}

rgb_picture draw_luma_waveform(const std::vector<uint8_t>& cells) {
    rgb_picture picture(framed, framed, background);
    draw_level_lines(picture, margin);
    draw_cells(picture, margin, [&](unsigned int cell) {
        const uint8_t s = shade(cells[4 * cell]);
        // A green tint: red and blue get three quarters of the shade.
        return std::array<uint8_t, 3>{static_cast<uint8_t>(s * 3 / 4), s, static_cast<uint8_t>(s * 3 / 4)};
    });
    return picture;
}

rgb_picture draw_rgb_parade(const std::vector<uint8_t>& cells) {
    constexpr unsigned int gap = 4;
    // The picture starts black and only the three framed panels get the background, so the 4-pixel
    // gaps stay black. The width is 3 x 528 + 8 = 1592.
    rgb_picture picture(3 * framed + 2 * gap, framed, 0);
    for (unsigned int c = 0; c < 3; ++c) {
        const unsigned int left = c * (framed + gap), x0 = left + margin;
        for (unsigned int y = 0; y < framed; ++y) {
            for (unsigned int x = left; x < left + framed; ++x) std::fill_n(picture.at(x, y), 3, background);
        }
        draw_level_lines(picture, x0);
        draw_cells(picture, x0, [&](unsigned int cell) {
            std::array<uint8_t, 3> colour{0, 0, 0};
            const uint8_t s = shade(cells[4 * cell + c]);
            colour[c] = s;
            // A touch of the other channels keeps faint traces visible on the dark panel.
            for (unsigned int other = 0; other < 3; ++other) {
                if (other != c) colour[other] = static_cast<uint8_t>(s / 4);
            }
            return colour;
        });
    }
    return picture;
}

rgb_picture draw_rgb_overlay(const std::vector<uint8_t>& cells) {
    rgb_picture picture(framed, framed, background);
    draw_level_lines(picture, margin);
    draw_cells(picture, margin, [&](unsigned int cell) {
        // Each channel's shade is its own colour, so traces that coincide add into mixed colours.
        return std::array<uint8_t, 3>{shade(cells[4 * cell]), shade(cells[4 * cell + 1]),
                                      shade(cells[4 * cell + 2])};
    });
    return picture;
}

rgb_picture draw_vectorscope(const std::vector<uint8_t>& cells, const colour_matrix& matrix,
                             bool pixels_outside_disc) {
    rgb_picture picture(framed, framed, background);
    const display_point centre = chroma_point(0, 0);
    const std::array<uint8_t, 3> edge_colour =
        pixels_outside_disc ? std::array<uint8_t, 3>{235, 60, 30} : std::array<uint8_t, 3>{90, 90, 90};
    for (unsigned int i = 0; i < 4000; ++i) {
        const double angle = 2 * M_PI * i / 4000;
        // Radius 0.5 in chroma units is 0.5 x 255 x 2 = 255 display pixels around the centre.
        const display_point edge = chroma_point(0.5 * std::cos(angle), 0.5 * std::sin(angle));
        plot(picture, edge.x, edge.y, edge_colour[0], edge_colour[1], edge_colour[2]);
    }
    // The axes run through the centre across the full panel.
    for (double d = margin; d < margin + panel; d += 1) {
        plot(picture, d, centre.y, 50, 50, 50);
        plot(picture, centre.x, d, 50, 50, 50);
    }
    constexpr std::array<std::array<uint8_t, 3>, 6> colours{
        {{1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 1}}};
    for (const auto& c : colours) {
        // Maps each 0 or 1 component to 40 or 240 for the box colour.
        const std::array<uint8_t, 3> hue{static_cast<uint8_t>(c[0] * 200 + 40),
                                         static_cast<uint8_t>(c[1] * 200 + 40),
                                         static_cast<uint8_t>(c[2] * 200 + 40)};
        for (double amplitude : {0.75, 1.0}) {
            const double r = c[0] * amplitude, g = c[1] * amplitude, b = c[2] * amplitude;
            // Rows 1 and 2 of the matrix give U and V for the scaled primary or secondary colour.
            const double u = apply_row(matrix, 1, r, g, b), v = apply_row(matrix, 2, r, g, b);
            // A target outside the disc could never light: the scope flags such pixels, never counts them.
            if (u * u + v * v > 0.25) continue;
            // A half-width of 7 for the 75% targets and 4 for the 100% targets.
            draw_box(picture, chroma_point(u, v), amplitude < 1 ? 7 : 4, hue);
        }
    }
    draw_cells(picture, margin, [&](unsigned int cell) {
        // The traces come from byte 0 of each cell, with the same green tint as the luma waveform.
        const uint8_t s = shade(cells[4 * cell]);
        return std::array<uint8_t, 3>{static_cast<uint8_t>(s * 3 / 4), s, static_cast<uint8_t>(s * 3 / 4)};
    });
    return picture;
}
