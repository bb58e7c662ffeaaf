// The values of the tools' and benchmarks' command-line options, read strictly: the whole argument
// must be the value and lie in the range the program's help gives, so that nothing mistyped is
// quietly taken as a default or as another number. Refusals are one line on standard error,
// starting with the program's name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace option_values {

// A decimal whole number (digits, an optional minus sign before them) from `lowest` to `highest`.
std::optional<long long> whole_number(std::string_view text, long long lowest, long long highest);

// Whether `text` reads as a number, but an infinite one, not-a-number or one beyond a double
// ("inf", "nan", "1e999"): a refusal says so, where "wants a number above 0" alone would puzzle.
bool non_finite_number(std::string_view text);

// A finite decimal number that the type holds ("inf", "nan" and numbers beyond its range are not).
std::optional<float> finite_float(std::string_view text);
std::optional<double> finite_double(std::string_view text);

// "WxH", each side a whole number from 1 to its largest; with picture_sides::even, an even one
// from 2 (4:2:0 pictures have even sides only).
struct picture_size {
    long long width = 0, height = 0;
};
enum class picture_sides { any, even };
std::optional<picture_size> picture_size_value(std::string_view text, long long largest_width,
                                               long long largest_height,
                                               picture_sides sides = picture_sides::any);

// How such a size reads: "WxH, each side a whole number from 1 to 8192", or "WxH, even sides, W
// from 2 to 4096 and H from 2 to 2304".
std::string picture_size_range(long long largest_width, long long largest_height,
                               picture_sides sides = picture_sides::any);

// How a range of whole numbers reads: "a whole number from 1 to 50", or "a whole number, 1 or
// more" when `highest` is the largest a long long holds.
std::string whole_number_range(long long lowest, long long highest);

// PROGRAM: OPTION wants WHAT, got "TEXT"; answers false, for the caller to answer in turn.
bool refuse_value(std::string_view program, std::string_view option, std::string_view what,
                  std::string_view text);

// `text` as a whole number from `lowest` to `highest`, or nothing after the line that refuses it.
std::optional<long long> whole_number_option(std::string_view program, std::string_view option,
                                             std::string_view text, long long lowest, long long highest);

// `text` as a picture size (see picture_size_value), or nothing after the line that refuses it.
std::optional<picture_size> picture_size_option(std::string_view program, std::string_view option,
                                                std::string_view text, long long largest_width,
                                                long long largest_height,
                                                picture_sides sides = picture_sides::any);

// PROGRAM: option OPTION is listed but not read (...). For the end of a program's chain of
// options, so that an option added to its command line but not read is refused rather than taken
// as another one's value. Answers false.
bool unhandled_option(std::string_view program, std::string_view option);

// Names in a sentence: "A", "A and B", "A, B and C" (or "A, B or C" with "or").
std::string listed(const std::vector<std::string_view>& names, std::string_view conjunction = "and");

// What a program's command line holds: options that take the next argument as their value,
// flags, and the names the usage gives its file arguments (the required ones, then up to
// `optional_files` more).
struct command_line_syntax {
    std::vector<std::string_view> with_value = {};
    std::vector<std::string_view> flags = {};
    std::vector<std::string_view> files = {};
    size_t optional_files = 0;
};

// Walks the arguments. --help anywhere prints the help on standard output and ends the program
// with status 0. Each option is handed to `take` with its value, or with null for a flag; `take`
// prints the line that refuses a value and answers false. The other arguments are the files.
// Answers them, or nothing after the one line that names an unknown option, an option without its
// value, a refused value, the files that are missing or the first one too many; the lines for the
// command line's form point to --help.
std::optional<std::vector<std::string>> read_command_line(
    std::string_view program, int argc, char** argv, const command_line_syntax& syntax,
    const std::function<void()>& print_help,
    const std::function<bool(const std::string& option, const char* value)>& take);

}  // namespace option_values
