/*
 * Turns pictures into half-float RGBA for the GPU routines and writes 8-bit PNGs, using libpng's
 * simplified png_image interface both ways. For PNG input, libpng converts the file to 8-bit RGBA
 * and each byte is mapped to a half. Raw input is checked against the size given and read as it
 * is. read_picture picks a reader from the raw size, and raw_size_option parses that size from the
 * command line.
 */
#include "image_files.h"

#include <png.h>

#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

#include "cuda_cpu_runtime.h"
#include "option_values.h"

namespace {

uint16_t half_of(float value) {
    return __half_as_ushort(__float2half_rn(value));
}

// The png_image must be zeroed apart from version before use. A row stride of 0 tells libpng the
// rows are packed, so pixels must hold width times height pixels in format.
bool write_png_pixels(const std::string& path, unsigned int width, unsigned int height, png_uint_32 format,
                      const std::vector<uint8_t>& pixels, std::string& error) {
    png_image writer;
    std::memset(&writer, 0, sizeof writer);
    writer.version = PNG_IMAGE_VERSION;
    writer.width = width;
    writer.height = height;
    writer.format = format;
    if (!png_image_write_to_file(&writer, path.c_str(), 0, pixels.data(), 0, nullptr)) {
        error = path + ": " + writer.message;
        return false;
    }
    return true;
}

}  // namespace

bool read_png(const std::string& path, half_rgba_image& image, std::string& error) {
    png_image reader;
    std::memset(&reader, 0, sizeof reader);
    reader.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&reader, path.c_str())) {
        error = path + ": " + reader.message;
        return false;
    }
    // Set after begin_read so that libpng converts whatever the file holds to four 8-bit
    // components; PNG_IMAGE_SIZE then gives the buffer size for that format.
    reader.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(reader));
    if (!png_image_finish_read(&reader, nullptr, bytes.data(), 0, nullptr)) {
        error = path + ": " + reader.message;
        png_image_free(&reader);
        return false;
    }
    image.width = reader.width;
    image.height = reader.height;
    image.pixels.resize(bytes.size());
    // Example: a byte of 255 becomes 1.0, and 128 becomes about 0.502, rounded to the nearest
    // half.
    for (size_t i = 0; i < bytes.size(); ++i) image.pixels[i] = half_of(bytes[i] / 255.0f);
    return true;
}

bool read_raw_half(const std::string& path, unsigned int width, unsigned int height, half_rgba_image& image,
                   std::string& error) {
    // Opened at the end, so tellg gives the file's size without reading it.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = path + ": cannot open";
        return false;
    }
    // Eight bytes a pixel, as four halves of two bytes each: 2x3 pixels need 48 bytes.
    const auto expected = static_cast<std::streamoff>(width) * height * 8;
    if (file.tellg() != expected) {
        error = path + ": size " + std::to_string(file.tellg()) + " bytes, expected " +
                std::to_string(expected) + " for " + std::to_string(width) + "x" + std::to_string(height) +
                " half-float RGBA";
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t{width} * height * 4);
    file.seekg(0);
    // The bytes go into the halves unchanged, so the file's halves are taken in the host's byte
    // order.
    file.read(reinterpret_cast<char*>(image.pixels.data()), expected);
    if (!file) {
        error = path + ": read failed";
        return false;
    }
    return true;
}

bool read_picture(const std::string& path, unsigned int raw_width, unsigned int raw_height,
                  half_rgba_image& image, std::string& error) {
    // Either size being nonzero chooses the raw reader.
    return raw_width || raw_height ? read_raw_half(path, raw_width, raw_height, image, error)
                                   : read_png(path, image, error);
}

bool write_png(const std::string& path, unsigned int width, unsigned int height,
               const std::vector<uint8_t>& rgb, std::string& error) {
    return write_png_pixels(path, width, height, PNG_FORMAT_RGB, rgb, error);
}

bool write_png_rgba(const std::string& path, unsigned int width, unsigned int height,
                    const std::vector<uint8_t>& rgba, std::string& error) {
    return write_png_pixels(path, width, height, PNG_FORMAT_RGBA, rgba, error);
}

bool raw_size_option(std::string_view program, std::string_view option, std::string_view value,
                     unsigned int& raw_width, unsigned int& raw_height) {
    // Sizes are bounded to int's range so that callers can pass them on as int.
    constexpr long long most = std::numeric_limits<int>::max();
    const std::optional<option_values::picture_size> size =
        option_values::picture_size_option(program, option, value, most, most);
    if (!size) return false;
    raw_width = static_cast<unsigned int>(size->width);
    raw_height = static_cast<unsigned int>(size->height);
    return true;
}
