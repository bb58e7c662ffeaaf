// Reading pictures into the GPU routines' half-float RGBA layout, and writing 8-bit results.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct half_rgba_image {
    unsigned int width = 0;
    unsigned int height = 0;
    std::vector<uint16_t> pixels;  // four IEEE 754 halves (R, G, B, A) a pixel, rows packed
};

// An 8-bit PNG: each stored component c becomes c / 255. False with `error` set on failure.
bool read_png(const std::string& path, half_rgba_image& image, std::string& error);
// Raw half-float RGBA of the given size; the file must hold exactly width x height pixels.
bool read_raw_half(const std::string& path, unsigned int width, unsigned int height, half_rgba_image& image,
                   std::string& error);
// 8-bit RGB pixels, rows packed.
bool write_png(const std::string& path, unsigned int width, unsigned int height,
               const std::vector<uint8_t>& rgb, std::string& error);
// Raw half-float RGBA when a raw size is given (not 0), else an 8-bit PNG.
bool read_picture(const std::string& path, unsigned int raw_width, unsigned int raw_height,
                  half_rgba_image& image, std::string& error);
// The raw size a --raw option gives ("WxH"); false after the line that refuses it, which starts
// with the program's name.
bool raw_size_option(std::string_view program, std::string_view option, std::string_view value,
                     unsigned int& raw_width, unsigned int& raw_height);
// 8-bit RGBA pixels, rows packed.
bool write_png_rgba(const std::string& path, unsigned int width, unsigned int height,
                    const std::vector<uint8_t>& rgba, std::string& error);
