/*
 * Parses just enough of an H.264 byte stream to tell where one coded picture ends and the next
 * begins, and computes each picture's order count. Each NAL unit passed in starts with its own
 * start code. parseNal strips that code and the emulation-prevention bytes into a bounded stack
 * buffer, then runs a field reader on a copy of the decode state. detectBoundary carries the state
 * from unit to unit: it compares a slice header with the previous unit and rolls the prev_* values
 * forward when a picture starts. Finally it derives the order count with computePoc.
 */
#include "h264_stream_parser.h"

#include <algorithm>
#include <cstddef>

namespace {

// What a BitReader throws when it cannot deliver; caught by the parsing operations below.
enum BitstreamErr_t { kMoreThan32Bits = 0, kPastEnd = 1 };

// These limits size parseNal's stack buffer; a longer payload is cut off, and any read past the
// cut throws kPastEnd.
constexpr size_t kSpsCopyLimit = 2048;
constexpr size_t kSliceCopyLimit = 512;

// MSB-first bits over a de-escaped payload, with a bookmark to look ahead.
class BitReader {
  public:
    BitReader(const uint8_t* data, size_t size) : data_(data), bitsLeft_(size * 8) {}

    uint32_t read(unsigned count) {
        if (count > 32) throw kMoreThan32Bits;
        if (count > bitsLeft_) throw kPastEnd;
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t byte = data_[position_ >> 3];
            // Bits are taken most significant first: from the byte 0xA0, reading 3 bits gives
            // 0b101 = 5.
            value = (value << 1) | ((byte >> (7 - (position_ & 7))) & 1);
            ++position_;
        }
        bitsLeft_ -= count;
        return value;
    }

    // ue(v): leading zeros, a one, then as many bits as there were zeros.
    uint32_t ue() {
        unsigned zeros = 0;
        while (read(1) == 0) {
            if (++zeros > 31) throw kMoreThan32Bits;
        }
        // E.g. the bits 00111 have 2 zeros and the suffix 11 = 3, so the value is 3 + 3 = 6.
        const uint64_t value = (uint64_t{1} << zeros) - 1 + read(zeros);
        return static_cast<uint32_t>(value);
    }

    int32_t se() {
        const int64_t k = ue();
        // Odd codes map to positive values and even codes to negative ones: 1 gives 1, 2 gives -1,
        // 3 gives 2, and 4 gives -2.
        return static_cast<int32_t>((k & 1) ? (k + 1) / 2 : -(k / 2));
    }

  private:
    const uint8_t* data_;
    size_t position_ = 0;  // in bits
    size_t bitsLeft_;
};

// Where the NAL header byte follows the start code the NAL unit begins with; -1 when there is
// no start code or no header byte.
int headerOffset(const uint8_t* nal, int32_t length) {
    if (!nal || length < 4) return -1;
    if (nal[0] == 0 && nal[1] == 0 && nal[2] == 1) return 3;
    if (length >= 5 && nal[0] == 0 && nal[1] == 0 && nal[2] == 0 && nal[3] == 1) return 4;
    return -1;
}

// Copies the payload after the header byte, dropping emulation-prevention bytes (00 00 03 ->
// 00 00) except in the last three bytes; at most `limit` bytes are kept.
size_t unescapePayload(const uint8_t* payload, size_t size, uint8_t* out, size_t limit) {
    // The last three bytes are never treated as escapes, so a trailing 00 00 03 is kept as it is.
    const size_t escapable = size >= 3 ? size - 3 : 0;
    size_t written = 0;
    size_t zeros = 0;
    for (size_t i = 0; i < size && written < limit; ++i) {
        // After two zeros, an 03 byte is dropped and the zero count restarts; in a longer payload,
        // 00 00 03 01 comes out as 00 00 01.
        if (zeros >= 2 && payload[i] == 3 && i < escapable) {
            zeros = 0;
            continue;
        }
        zeros = payload[i] == 0 ? zeros + 1 : 0;
        out[written++] = payload[i];
    }
    return written;
}

void readScalingList(BitReader& bits, int size) {
    int last = 8;
    int next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            const int64_t delta = bits.se();
            // The list is only skipped and nothing is stored. The double modulo keeps next in
            // 0..255 even for negative sums, e.g. last 8 and delta -10 give 254. Once next is 0,
            // no further deltas are read.
            next = static_cast<int>(((last + delta) % 256 + 256) % 256);
            if (next == 0) break;
        }
        last = next;
    }
}

bool isHighProfile(uint8_t profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

void readHeaderByte(uint8_t header, H264DecodeState& state) {
    state.nal_unit_type = header & 0x1F;
    state.nal_ref_idc = (header >> 5) & 0x03;
}

bool isSlice(uint8_t type) {
    return type >= 1 && type <= 5;
}

// Sum of offset_for_ref_frame[0 .. count - 1] (entries past 255 share the last one).
int64_t sumOfRefFrameOffsets(const H264DecodeState& state, uint64_t count) {
    int64_t sum = 0;
    // Indices past 255 reuse slot 255, which is where parseSps stores every entry of a longer
    // cycle.
    for (uint64_t i = 0; i < count; ++i) sum += state.offset_for_ref_frame[std::min<uint64_t>(i, 255)];
    return sum;
}

// Runs `read` over the de-escaped payload (at most Limit bytes) on a copy of the state, which
// replaces the state only when everything could be read.
template <size_t Limit, typename Read>
int parseNal(const uint8_t* nal, int32_t length, H264DecodeState& state, Read&& read) {
    const int header = headerOffset(nal, length);
    if (header < 0) return -1;
    uint8_t payload[Limit];
    const size_t size =
        unescapePayload(nal + header + 1, static_cast<size_t>(length - header - 1), payload, sizeof payload);
    H264DecodeState parsed = state;
    try {
        BitReader bits(payload, size);
        readHeaderByte(nal[header], parsed);
        read(bits, parsed);
    } catch (BitstreamErr_t) {
        return -1;
    }
    state = parsed;
    return 0;
}

}  // namespace

int32_t findStartCode(const uint8_t* bytes, int32_t length) {
    // A start code at the very beginning is skipped, so the result is the offset of the next one;
    // 0 means none was found.
    if (!bytes || length < 4) return 0;
    int32_t from = 0;
    if ((bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) ||
        (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1)) {
        from = 3;
    }
    for (int32_t i = from; i + 3 < length; ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            // A zero before 00 00 01 makes it a four-byte code, and that code's offset is
            // returned: in AA 00 00 00 01 BB the result is 1. A code needs at least one byte after
            // it to be found.
            return (i > 0 && bytes[i - 1] == 0) ? i - 1 : i;
        }
    }
    return 0;
}

int parseSps(const uint8_t* nal, int32_t length, H264DecodeState& state) {
    return parseNal<kSpsCopyLimit>(nal, length, state, [](BitReader& bits, H264DecodeState& parsed) {
        parsed.profile_idc = static_cast<uint8_t>(bits.read(8));
        bits.read(8);  // constraint flags
        parsed.level_idc = static_cast<uint8_t>(bits.read(8));
        bits.ue();  // seq_parameter_set_id
        if (isHighProfile(parsed.profile_idc)) {
            parsed.chroma_format_idc = static_cast<int32_t>(bits.ue());
            if (parsed.chroma_format_idc == 3)
                parsed.residual_colour_transform_flag = static_cast<uint8_t>(bits.read(1));
            parsed.bit_depth_luma_minus8 = static_cast<int32_t>(bits.ue());
            parsed.bit_depth_chroma_minus8 = static_cast<int32_t>(bits.ue());
            parsed.qpprime_y_zero_transform_bypass_flag = static_cast<uint8_t>(bits.read(1));
            parsed.seq_scaling_matrix_present_flag = static_cast<uint8_t>(bits.read(1));
            if (parsed.seq_scaling_matrix_present_flag) {
                for (int list = 0; list < 8; ++list) {
                    if (bits.read(1)) readScalingList(bits, list < 6 ? 16 : 64);
                }
            }
        }
        parsed.log2_max_frame_num_minus4 = static_cast<int32_t>(bits.ue());
        parsed.pic_order_cnt_type = static_cast<int32_t>(bits.ue());
        if (parsed.pic_order_cnt_type == 0) {
            parsed.log2_max_pic_order_cnt_lsb_minus4 = static_cast<int32_t>(bits.ue());
        } else if (parsed.pic_order_cnt_type == 1) {
            parsed.delta_pic_order_always_zero_flag = static_cast<uint8_t>(bits.read(1));
            parsed.offset_for_non_ref_pic = bits.se();
            parsed.offset_for_top_to_bottom_field = bits.se();
            const uint32_t cycle = bits.ue();
            // Each entry takes at least one bit, so a cycle longer than the payload fails here.
            for (uint32_t i = 0; i < cycle; ++i) {
                parsed.offset_for_ref_frame[std::min<uint32_t>(i, 255)] = static_cast<int16_t>(bits.se());
            }
            parsed.num_ref_frames_in_pic_order_cnt_cycle = static_cast<int32_t>(cycle);
        }
        bits.ue();     // num_ref_frames
        bits.read(1);  // gaps_in_frame_num_value_allowed_flag
        // The sizes are computed in 64 bits before they are narrowed. E.g. 119 gives a width of
        // 1920; with frame_mbs_only_flag 0, a height value of 33 counts two fields, giving 34 * 16
        // * 2 = 1088.
        const uint64_t widthInMbs = uint64_t{bits.ue()} + 1;
        const uint64_t heightInMapUnits = uint64_t{bits.ue()} + 1;
        parsed.frame_mbs_only_flag = static_cast<uint8_t>(bits.read(1));
        parsed.pic_width = static_cast<int32_t>(widthInMbs * 16);
        parsed.pic_height = static_cast<int32_t>((2 - parsed.frame_mbs_only_flag) * heightInMapUnits * 16);
    });
}

int parseSliceHeader(const uint8_t* nal, int32_t length, H264DecodeState& state) {
    return parseNal<kSliceCopyLimit>(nal, length, state, [](BitReader& bits, H264DecodeState& parsed) {
        // The field flags and deltas are cleared first, so that a header which omits them does not
        // inherit the previous slice's values.
        parsed.field_pic_flag = 0;
        parsed.bottom_field_flag = 0;
        parsed.delta_pic_order_cnt[0] = 0;
        parsed.delta_pic_order_cnt[1] = 0;
        bits.ue();  // first_mb_in_slice
        parsed.slice_type = static_cast<int32_t>(bits.ue());
        bits.ue();  // pic_parameter_set_id
        // The widths of frame_num and pic_order_cnt_lsb come from the last SPS parsed into this
        // state; a width over 32 throws.
        parsed.frame_num = bits.read(static_cast<unsigned>(parsed.log2_max_frame_num_minus4) + 4);
        if (!parsed.frame_mbs_only_flag) {
            parsed.field_pic_flag = static_cast<uint8_t>(bits.read(1));
            if (parsed.field_pic_flag) parsed.bottom_field_flag = static_cast<uint8_t>(bits.read(1));
        }
        if (parsed.nal_unit_type == 5) parsed.idr_pic_id = static_cast<int32_t>(bits.ue());
        if (parsed.pic_order_cnt_type == 0) {
            parsed.pic_order_cnt_lsb =
                bits.read(static_cast<unsigned>(parsed.log2_max_pic_order_cnt_lsb_minus4) + 4);
        } else if (parsed.pic_order_cnt_type == 1 && !parsed.delta_pic_order_always_zero_flag) {
            parsed.delta_pic_order_cnt[0] = bits.se();
        }
    });
}

// Arithmetic is done in 64 bits and stored modulo 2^32, so that hostile values wrap instead of
// overflowing.
void computePoc(H264DecodeState& state) {
    const unsigned frameNumBits = static_cast<unsigned>(state.log2_max_frame_num_minus4) + 4;
    // A shift of 63 bits or more would overflow, so maxFrameNum becomes 0 in that case.
    const int64_t maxFrameNum = frameNumBits < 63 ? int64_t{1} << frameNumBits : 0;
    const bool frame = state.frame_mbs_only_flag || !state.field_pic_flag;
    const bool bottomField = !frame && state.bottom_field_flag;
    const bool idr = state.nal_unit_type == 5;
    const bool reference = state.nal_ref_idc != 0;

    // An IDR resets the order-count history. Otherwise, a frame_num below the previous one means
    // it wrapped, and maxFrameNum is added to the offset: with 4-bit frame_num, going from 15 to 0
    // adds 16.
    if (idr) {
        state.prev_pic_order_cnt_msb = 0;
        state.prev_pic_order_cnt_lsb = 0;
        state.frame_num_offset = 0;
    } else if (state.frame_num < state.prev_frame_num) {
        state.frame_num_offset = static_cast<int32_t>(state.prev_frame_num_offset + maxFrameNum);
    } else {
        state.frame_num_offset = state.prev_frame_num_offset;
    }

    int64_t poc = 0;
    if (state.pic_order_cnt_type == 0) {
        const unsigned lsbBits = static_cast<unsigned>(state.log2_max_pic_order_cnt_lsb_minus4) + 4;
        const int64_t maxLsb = lsbBits < 63 ? int64_t{1} << lsbBits : 0;
        const int64_t lsb = state.pic_order_cnt_lsb;
        const int64_t prevLsb = state.prev_pic_order_cnt_lsb;
        int64_t msb = state.prev_pic_order_cnt_msb;
        // The MSB moves by one whole lsb period when lsb jumps by half a period or more. E.g. with
        // 4 bits (period 16), prev lsb 14 followed by lsb 2 gives msb + 16.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
            msb += maxLsb;
        } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
            msb -= maxLsb;
        }
        state.pic_order_cnt_msb = static_cast<int32_t>(msb);
        const int64_t top = int64_t{state.pic_order_cnt_msb} + lsb;
        // A frame takes the smaller of its top and bottom counts; a field takes the top value.
        poc = frame ? std::min(top, top + state.delta_pic_order_cnt_bottom) : top;
    } else if (state.pic_order_cnt_type == 1) {
        const uint64_t cycle = static_cast<uint32_t>(state.num_ref_frames_in_pic_order_cnt_cycle);
        int64_t absFrameNum = cycle != 0 ? int64_t{state.frame_num_offset} + state.frame_num : 0;
        if (!reference && absFrameNum > 0) --absFrameNum;
        int64_t expected = 0;
        if (absFrameNum > 0) {
            const uint64_t index = static_cast<uint64_t>(absFrameNum - 1);
            // Each full cycle adds the cycle's total, and the partial cycle adds its first
            // entries. E.g. with cycle 2, offsets 4 and 6 and absFrameNum 4, index is 3, so the
            // result is 1 * 10 + (4 + 6) = 20.
            expected = static_cast<int64_t>(index / cycle) * sumOfRefFrameOffsets(state, cycle) +
                       sumOfRefFrameOffsets(state, index % cycle + 1);
        }
        if (!reference) expected += state.offset_for_non_ref_pic;
        const int64_t top = expected + state.delta_pic_order_cnt[0];
        const int64_t bottom = top + state.offset_for_top_to_bottom_field + state.delta_pic_order_cnt[1];
        poc = frame ? std::min(top, bottom) : (bottomField ? bottom : top);
    } else if (state.pic_order_cnt_type == 2) {
        // Type 2 uses frame numbers alone: twice the absolute frame number, minus 1 for a
        // non-reference picture, and 0 for an IDR. E.g. offset 0 and frame_num 3 on a
        // non-reference picture give 5.
        if (!idr) poc = 2 * (int64_t{state.frame_num_offset} + state.frame_num) - (reference ? 0 : 1);
    }
    state.pic_order_cnt = static_cast<int32_t>(static_cast<uint32_t>(poc));
}

int detectBoundary(const uint8_t* nal, int32_t length, H264DecodeState& state) {
    const int header = headerOffset(nal, length);
    if (header < 0) return -1;
    // before is a reference to state, which is not written until the end, so it still shows the
    // previous unit.
    const H264DecodeState& before = state;
    H264DecodeState next = state;
    const uint8_t type = nal[header] & 0x1F;
    const uint8_t refIdc = (nal[header] >> 5) & 0x03;

    bool newPicture = false;
    if (isSlice(type)) {
        if (parseSliceHeader(nal, length, next) < 0) return -1;
        if (isSlice(before.nal_unit_type)) {
            const bool pocDiffers =
                before.pic_order_cnt_type == next.pic_order_cnt_type &&
                ((next.pic_order_cnt_type == 0 &&
                  (before.pic_order_cnt_lsb != next.pic_order_cnt_lsb ||
                   before.delta_pic_order_cnt_bottom != next.delta_pic_order_cnt_bottom)) ||
                 (next.pic_order_cnt_type == 1 &&
                  (before.delta_pic_order_cnt[0] != next.delta_pic_order_cnt[0] ||
                   before.delta_pic_order_cnt[1] != next.delta_pic_order_cnt[1])));
            // A new picture starts on a change in frame_num or the field flag, on a move between
            // reference and non-reference (1 to 2 does not count, 1 to 0 does), on a changed
            // order-count field, or on a new idr_pic_id between two IDR slices.
            newPicture = before.frame_num != next.frame_num || before.field_pic_flag != next.field_pic_flag ||
                         (before.nal_ref_idc != refIdc && (before.nal_ref_idc == 0 || refIdc == 0)) ||
                         pocDiffers ||
                         (before.nal_unit_type == 5 && type == 5 && before.idr_pic_id != next.idr_pic_id);
        }
    } else {
        // An SPS is parsed into next, so later slices use its field widths; other non-slice units
        // only update the type and reference fields.
        if (type == 7 && parseSps(nal, length, next) < 0) return -1;
        next.nal_unit_type = type;
        next.nal_ref_idc = refIdc;
        // Delimiters and ends always start a picture; anything else ends the slices before it.
        newPicture = (type >= 9 && type <= 11) || isSlice(before.nal_unit_type) || before.nal_unit_type == 0;
    }

    if (newPicture) {
        // When a picture starts, the ended picture's values become computePoc's prev_* inputs. A
        // non-reference picture under type 2 leaves them unchanged, and only a reference picture
        // updates the lsb and msb history.
        next.prev_frame_num_offset = before.frame_num_offset;
        if (!(before.pic_order_cnt_type == 2 && before.nal_ref_idc == 0)) {
            next.prev_frame_num = before.frame_num;
            if (before.nal_ref_idc != 0) {
                next.prev_pic_order_cnt_lsb = before.pic_order_cnt_lsb;
                next.prev_pic_order_cnt_msb = before.pic_order_cnt_msb;
            }
        }
    }
    // The order count is computed after the prev_* update, so it builds on the picture that just
    // ended.
    if (isSlice(type)) computePoc(next);
    state = next;
    // 1 marks the start of a new picture, 0 a continuation, and -1 a unit that could not be
    // parsed, which leaves the state unchanged.
    return newPicture ? 1 : 0;
}
