// The colour-wheel coding of a flow field: the hue is the direction, the saturation the speed.
#pragma once

#include <cstdint>
#include <vector>

#include "horn_schunck.h"

// 8-bit RGB of the flow (u, v) scaled so that a speed of 1 is the wheel's rim: white for no
// motion, full colour at the rim, darker beyond it; black where the flow is not a number.
// Right is red, down yellow, left light blue, up violet.
void flow_colour(float u, float v, uint8_t rgb[3]);

// The flow drawn pixel for pixel, with speeds divided by `full_speed` (pixels), and the wheel
// itself drawn to the right as a key: (width + key side) x height pixels, RGB rows packed.
std::vector<uint8_t> draw_flow(const flow_field& flow, float full_speed, int& picture_width);

// The fastest speed (pixels) in the field, not-a-number values left out.
float fastest_speed(const flow_field& flow);
