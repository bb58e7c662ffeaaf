// optical_flow: the dense optical flow between two frames, computed by a coarse-to-fine
// Horn-Schunck solver chained from VeltCUDA's optical-flow steps (CPU build), drawn in the
// colour-wheel coding and written as the four-component image that the library's merges fill.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device_array.h"
#include "flow_colours.h"
#include "horn_schunck.h"
#include "image_files.h"
#include "option_values.h"
#include "velt_cuda.h"

namespace {

// The help text for --help; parse hands it standard output, and read_command_line ends the program
// with status 0 after printing it.
void usage(FILE* out) {
    std::fprintf(out,
                 "usage: optical_flow [options] FIRST.png SECOND.png WHEEL.png [MERGED.f32]\n"
                 "Computes the dense optical flow between two frames of one size (8-bit PNGs, their\n"
                 "Rec. 709 luminance) with VeltCUDA's optical-flow steps: Horn-Schunck, coarse to fine\n"
                 "with warping.\n"
                 "  WHEEL.png   the flow from FIRST to SECOND in the colour-wheel coding: the hue is the\n"
                 "              direction (right red, down yellow, left light blue, up violet), the\n"
                 "              saturation the speed up to the fastest pixel (or --full-speed); the wheel\n"
                 "              is drawn to the right as a key\n"
                 "  MERGED.f32  the four-component image of the merges: per pixel four little-endian\n"
                 "              32-bit floats, the flow from FIRST to SECOND (u, v) and the flow from\n"
                 "              SECOND to FIRST (u, v), in pixels, rows packed\n"
                 "  --levels N      most pyramid levels, 0 to 1000000; 0 (the default): as many as keep\n"
                 "                  the coarsest side at least 32 pixels\n"
                 "  --warps N       warps per level, 1 to 1000000 (default 2)\n"
                 "  --iterations N  Jacobi iterations per warp, 1 to 1000000 (default 200)\n"
                 "  --alpha A       smoothness weight for intensities from 0 to 1, above 0 and at most 1\n"
                 "                  (default 0.05)\n"
                 "  --full-speed S  speed in pixels drawn at full colour, above 0 (default: the fastest\n"
                 "                  pixel)\n"
                 "  --help          this text\n");
}

// What the command line sets. merged stays empty when MERGED.f32 is not given, which main takes as
// no reverse flow and no merge, and a full_speed of 0 means the fastest pixel of the forward flow.
struct options {
    std::string first, second, wheel, merged;
    flow_settings settings;
    float full_speed = 0.0f;
};

constexpr const char* program = "optical_flow";
// The upper bound for --levels, --warps and --iterations; a million fits an int, so the narrowing
// cast in take_value keeps the value.
constexpr long long most_steps = 1000000;

// Reads the value of `option` into the options; false after the line that refuses it.
bool take_value(options& o, const std::string& option, const char* value) {
    using namespace option_values;
    // The three counts share one path: the reference picks the field first, then the lower bound
    // is 0 for --levels (0 asks for as many levels as fit) and 1 for the other two.
    if (option == "--levels" || option == "--warps" || option == "--iterations") {
        int& target = option == "--levels"  ? o.settings.levels
                      : option == "--warps" ? o.settings.warps
                                            : o.settings.iterations;
        const std::optional<long long> count =
            whole_number_option(program, option, value, option == "--levels" ? 0 : 1, most_steps);
        if (!count) return false;
        target = static_cast<int>(*count);
        return true;
    }
    // Parsed once before the option is matched, so both float options share it; "inf", "nan" and
    // values beyond a float come back empty and are refused below.
    const std::optional<float> number = finite_float(value);
    if (option == "--alpha") {
        // The negated comparison refuses 0 and every negative value; 0.05 passes, while 1.5 fails
        // the upper bound.
        if (!number || !(*number > 0.0f) || *number > 1.0f)
            return refuse_value(program, option, "a positive number of at most 1", value);
        o.settings.alpha = *number;
    } else if (option == "--full-speed") {
        if (!number || !(*number > 0.0f)) return refuse_value(program, option, "a positive number", value);
        o.full_speed = *number;
    } else {
        // Reached only by an option named in parse's with_value list but not matched above.
        return unhandled_option(program, option);
    }
    return true;
}

// False after the line that says what is wrong; --help prints the usage and ends the program.
bool parse(int argc, char** argv, options& o) {
    // Three required names and one optional file mean read_command_line answers only three or four
    // files, so the indexing below stays in range.
    const option_values::command_line_syntax syntax{
        .with_value = {"--levels", "--warps", "--iterations", "--alpha", "--full-speed"},
        .files = {"FIRST.png", "SECOND.png", "WHEEL.png"},
        .optional_files = 1};
    const auto files = option_values::read_command_line(
        program, argc, argv, syntax, [] { usage(stdout); }, std::bind_front(take_value, std::ref(o)));
    if (!files) return false;
    o.first = (*files)[0];
    o.second = (*files)[1];
    o.wheel = (*files)[2];
    if (files->size() == 4) o.merged = (*files)[3];
    return true;
}

// Reads the PNG as four half-float components per pixel and keeps one Rec. 709 weighted luminance
// per pixel, ignoring the fourth component; the pixel count is multiplied as size_t so it cannot
// overflow int.
bool read_luminance(const std::string& path, float_plane& plane, std::string& error) {
    half_rgba_image image;
    if (!read_png(path, image, error)) return false;
    plane.width = static_cast<int>(image.width);
    plane.height = static_cast<int>(image.height);
    plane.values.resize(static_cast<size_t>(image.width) * image.height);
    // Component c of pixel p sits at index 4p + c; the 16-bit word is reinterpreted as a half and
    // widened to float.
    const auto component = [&](size_t pixel, int c) {
        return __half2float(__ushort_as_half(image.pixels[4 * pixel + c]));
    };
    for (size_t p = 0; p < plane.values.size(); ++p) {
        plane.values[p] = 0.2126f * component(p, 0) + 0.7152f * component(p, 1) + 0.0722f * component(p, 2);
    }
    return true;
}

// Both flows packed into one four-component image by the library's merges.
bool merge_flows(const flow_field& forward, const flow_field& reverse, std::vector<float>& merged,
                 std::string& error) {
    // The pixel count comes from the forward field alone; main has already checked that both
    // frames share one size, so the reverse field has as many pixels.
    const int count = forward.u.width * forward.u.height;
    device_floats u_fwd(forward.u.values), v_fwd(forward.v.values), u_rev(reverse.u.values),
        v_rev(reverse.v.values), dest(4 * static_cast<size_t>(count));
    // A null device pointer is taken as a failed allocation; the destination holds four floats per
    // pixel.
    if (!u_fwd.pointer() || !v_fwd.pointer() || !u_rev.pointer() || !v_rev.pointer() || !dest.pointer()) {
        error = "out of device memory";
        return false;
    }
    // Per the usage, the forward pass fills the first two components of each pixel and the reverse
    // pass the last two, both in the same buffer before it is read back.
    CUDA_Flow_Merge_UV_FWD(u_fwd.pointer(), v_fwd.pointer(), count, dest.pointer());
    CUDA_Flow_Merge_UV_REV(u_rev.pointer(), v_rev.pointer(), count, dest.pointer());
    // One check after both launches reports an error from either of them.
    if (const cudaError_t failure = cudaGetLastError(); failure != cudaSuccess) {
        error = cudaGetErrorString(failure);
        return false;
    }
    merged = dest.read();
    return true;
}

bool write_floats(const std::string& path, const std::vector<float>& values, std::string& error) {
    // An existing file is truncated; each float is written as the four bytes it occupies in
    // memory.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * 4));
    // Closing before the check makes a failed flush on close count as a write failure too.
    file.close();
    if (!file) {
        error = path + ": cannot write";
        return false;
    }
    return true;
}

// Prints the mean u and v over every pixel, summed in double, and the fastest speed, which
// fastest_speed finds while leaving out not-a-number values.
void print_flow(const char* name, const flow_field& flow) {
    double u = 0.0, v = 0.0;
    for (size_t i = 0; i < flow.u.values.size(); ++i) {
        u += flow.u.values[i];
        v += flow.v.values[i];
    }
    const auto pixels = static_cast<double>(flow.u.values.size());
    std::printf("%s: mean (u, v) = (%.3f, %.3f) pixels, fastest %.3f pixels\n", name, u / pixels, v / pixels,
                fastest_speed(flow));
}

// One line on standard error and exit status 1; a command-line error makes main return 2 instead.
int fail(const std::string& error) {
    std::fprintf(stderr, "optical_flow: %s\n", error.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    options o;
    if (!parse(argc, argv, o)) return 2;
    float_plane first, second;
    std::string error;
    if (!read_luminance(o.first, first, error) || !read_luminance(o.second, second, error))
        return fail(error);
    // Mismatched sizes end the run before any device is set up; the message names both sizes, such
    // as 640x480 and 320x240.
    if (first.width != second.width || first.height != second.height) {
        return fail("the frames differ in size (" + std::to_string(first.width) + "x" +
                    std::to_string(first.height) + " and " + std::to_string(second.width) + "x" +
                    std::to_string(second.height) + ")");
    }
    // A device context is set up only after both frames have been read and checked.
    if (!qv_setup_cuda_context(-1, reinterpret_cast<void*>(-1)))
        return fail("no CUDA device could be set up");

    flow_field forward;
    if (!horn_schunck_flow(first, second, o.settings, forward, error)) return fail(error);
    // Without --full-speed the fastest pixel sets the rim: with a fastest speed of 4, a pixel
    // moving 2 pixels is drawn at scaled speed 0.5.
    const float full_speed = o.full_speed > 0.0f ? o.full_speed : fastest_speed(forward);
    int picture_width = 0;
    // draw_flow sets picture_width to the flow's width plus the key's side, and the PNG is written
    // at that width and the frame height.
    const std::vector<uint8_t> picture = draw_flow(forward, full_speed, picture_width);
    if (!write_png(o.wheel, static_cast<unsigned int>(picture_width), static_cast<unsigned int>(first.height),
                   picture, error)) {
        return fail(error);
    }
    // The level count is recomputed from the same settings that the solver used.
    std::printf("%dx%d pixels, %zu levels\n", first.width, first.height,
                pyramid_sizes(first.width, first.height, o.settings).size());
    print_flow("first to second", forward);

    // The reverse flow is computed only when MERGED.f32 is named, by swapping the frames; the
    // short-circuit stops at the first failing step with that step's error.
    if (!o.merged.empty()) {
        flow_field reverse;
        std::vector<float> merged;
        if (!horn_schunck_flow(second, first, o.settings, reverse, error) ||
            !merge_flows(forward, reverse, merged, error) || !write_floats(o.merged, merged, error)) {
            return fail(error);
        }
        // Printed only after the merged file has been written.
        print_flow("second to first", reverse);
    }
    return 0;
}
