// The colour matrices the scopes tool offers: rows (r, g, b, offset) of luma Y, chroma U (B - Y)
// and chroma V (R - Y) over full-range R'G'B', each chroma spanning -0.5 .. 0.5; row 3 unused.
#pragma once

#include <array>
#include <string>

using colour_matrix = std::array<float, 16>;

// `text` is a name (bt601, bt709; case and dots do not matter: BT.709) or 16 numbers separated
// by commas. False with `error` set otherwise.
bool parse_colour_matrix(const std::string& text, colour_matrix& matrix, std::string& error);
