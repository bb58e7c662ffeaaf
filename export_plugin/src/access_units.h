// Splitting the encoder module's Annex B output into access units at their delimiters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// Receives one access unit: Annex B bytes from its delimiter's start code to the end of its
// last NAL unit. Answers false to stop the split.
using AccessUnitSink = std::function<bool(const uint8_t* bytes, size_t size)>;

// Hands each access unit in `data` to `sink`, in order. Bytes before the first access unit
// delimiter (NAL unit type 9) are not written, nor trailing zeros after the last NAL unit; an
// empty NAL unit (a start code followed directly by another or by 00 00 00) ends the split, the
// access unit in progress cut there. False when the sink refused an access unit.
bool splitAccessUnits(const uint8_t* data, size_t size, const AccessUnitSink& sink);
