/*
 * Reads option values strictly and walks a command line. Numbers pass through whole_text_as, which
 * must consume the whole text, and then through range or finiteness checks. Each refusal is one
 * standard-error line from print_line, prefixed with the program's name, and the refusing
 * functions answer false or nothing so that callers can return at once. read_command_line first
 * looks for --help anywhere, then sorts each argument into a flag, an option with its value, an
 * unknown option or a file; files_as_named checks the file count against the usage's names last.
 */
#include "option_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace option_values {

namespace {

// The whole of `text` as a number of type Number; from_chars takes neither spaces nor a plus sign
// and does not depend on the locale.
template <typename Number>
std::optional<Number> whole_text_as(std::string_view text) {
    // The value is zero-initialised and is returned only when the parse succeeded.
    Number value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // Trailing text fails the stop check, so "12x" or "3.5 " is refused; a number beyond the type
    // gives result_out_of_range and is refused too.
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

// For floating types from_chars accepts "inf" and "nan", so finiteness is checked here separately.
template <typename Number>
std::optional<Number> finite(std::string_view text) {
    const std::optional<Number> value = whole_text_as<Number>(text);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    return value;
}

void print_line(std::string_view program, const std::string& text) {
    // Prints at most program.size() bytes, since a string_view need not end in a terminator.
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), text.c_str());
}

void refuse_unknown_argument(std::string_view program, std::string_view argument) {
    // A lone "-" counts as an argument and not an option, matching how read_command_line files it.
    const bool option = argument.size() > 1 && argument[0] == '-';
    print_line(program, (option ? "unknown option " + std::string(argument)
                                : "unexpected argument \"" + std::string(argument) + "\"") +
                            " (see --help)");
}

// The files against the names the usage gives them; false after the line that says what is wrong.
bool files_as_named(std::string_view program, const std::vector<std::string>& files,
                    const command_line_syntax& syntax) {
    const std::vector<std::string_view>& required = syntax.files;
    // Files name the arguments in order, so the missing ones are the tail of the required list:
    // with FIRST.png, SECOND.png and WHEEL.png required and one file given, the line reads
    // "SECOND.png and WHEEL.png are missing".
    if (files.size() < required.size()) {
        const std::vector<std::string_view> missing(required.begin() + static_cast<long>(files.size()),
                                                    required.end());
        print_line(program,
                   listed(missing) + (missing.size() == 1 ? " is" : " are") + " missing (see --help)");
        return false;
    }
    // Only the first argument past the required and optional counts is named: with three required,
    // one optional and five given, that is the fifth.
    if (files.size() > required.size() + syntax.optional_files) {
        const std::string& extra = files[required.size() + syntax.optional_files];
        // A program that names no required files gets the unknown-argument wording instead of a
        // file count.
        if (required.empty()) {
            refuse_unknown_argument(program, extra);
        } else {
            print_line(program, "one file too many: \"" + extra + "\" (see --help)");
        }
        return false;
    }
    return true;
}

}  // namespace

std::optional<long long> whole_number(std::string_view text, long long lowest, long long highest) {
    const std::optional<long long> value = whole_text_as<long long>(text);
    // The range is inclusive at both ends.
    if (!value || *value < lowest || *value > highest) return std::nullopt;
    return value;
}

// Used only to add a hint to a refusal; the whole text must be consumed, so "inf" and "1e999"
// qualify but "infx" does not.
bool non_finite_number(std::string_view text) {
    // strtod in the C locale the programs keep: overflow gives an infinity, underflow a small value.
    const std::string copy(text);
    char* stop = nullptr;
    const double value = std::strtod(copy.c_str(), &stop);
    return !copy.empty() && stop == copy.c_str() + copy.size() && !std::isfinite(value);
}

std::optional<float> finite_float(std::string_view text) {
    return finite<float>(text);
}

std::optional<double> finite_double(std::string_view text) {
    return finite<double>(text);
}

std::optional<picture_size> picture_size_value(std::string_view text, long long largest_width,
                                               long long largest_height, picture_sides sides) {
    // The text splits at the first 'x': "640x480" gives 640 and 480, while "640" or "x480" is
    // refused.
    const size_t x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = whole_number(text.substr(0, x), 1, largest_width);
    const auto height = whole_number(text.substr(x + 1), 1, largest_height);
    if (!width || !height) return std::nullopt;
    // Both sides may start at 1 above, so this even test is what raises the smallest accepted side
    // to 2.
    if (sides == picture_sides::even && (*width % 2 != 0 || *height % 2 != 0)) return std::nullopt;
    return picture_size{*width, *height};
}

std::string picture_size_range(long long largest_width, long long largest_height, picture_sides sides) {
    const bool even = sides == picture_sides::even;
    const long long smallest = even ? 2 : 1;
    const std::string form = even ? "WxH, even sides, " : "WxH, ";
    // Equal limits read as one clause: 8192 and 8192 give "WxH, each side a whole number from 1 to
    // 8192".
    if (largest_width == largest_height)
        return form + "each side " + whole_number_range(smallest, largest_width);
    const auto range = [smallest](long long largest) {
        return "from " + std::to_string(smallest) + " to " + std::to_string(largest);
    };
    return form + "W " + range(largest_width) + " and H " + range(largest_height);
}

std::string whole_number_range(long long lowest, long long highest) {
    // The largest long long stands for no upper bound in the wording.
    if (highest == std::numeric_limits<long long>::max())
        return "a whole number, " + std::to_string(lowest) + " or more";
    return "a whole number from " + std::to_string(lowest) + " to " + std::to_string(highest);
}

bool refuse_value(std::string_view program, std::string_view option, std::string_view what,
                  std::string_view text) {
    print_line(program, std::string(option) + " wants " + std::string(what) + ", got \"" + std::string(text) +
                            "\"" + (non_finite_number(text) ? ", which is not a finite number" : ""));
    return false;
}

std::optional<long long> whole_number_option(std::string_view program, std::string_view option,
                                             std::string_view text, long long lowest, long long highest) {
    const std::optional<long long> value = whole_number(text, lowest, highest);
    // The refusal names the same range that was checked, so the check and the message agree.
    if (!value) refuse_value(program, option, whole_number_range(lowest, highest), text);
    return value;
}

std::optional<picture_size> picture_size_option(std::string_view program, std::string_view option,
                                                std::string_view text, long long largest_width,
                                                long long largest_height, picture_sides sides) {
    const std::optional<picture_size> size = picture_size_value(text, largest_width, largest_height, sides);
    if (!size) refuse_value(program, option, picture_size_range(largest_width, largest_height, sides), text);
    return size;
}

bool unhandled_option(std::string_view program, std::string_view option) {
    print_line(program,
               "option " + std::string(option) + " is listed but not read (a fault of this program)");
    return false;
}

// The conjunction goes only before the last name: for A, B, C, index 1 adds a comma and index 2
// adds " and ", giving "A, B and C"; an empty list gives an empty string.
std::string listed(const std::vector<std::string_view>& names, std::string_view conjunction) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " " + std::string(conjunction) + " " : ", ";
        text += names[i];
    }
    return text;
}

std::optional<std::vector<std::string>> read_command_line(
    std::string_view program, int argc, char** argv, const command_line_syntax& syntax,
    const std::function<void()>& print_help,
    const std::function<bool(const std::string& option, const char* value)>& take) {
    // A first pass finds --help anywhere, so it wins even over arguments that would otherwise be
    // refused.
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help") {
            print_help();
            std::exit(0);
        }
    }
    const auto among = [](const std::vector<std::string_view>& names, const std::string& argument) {
        return std::find(names.begin(), names.end(), argument) != names.end();
    };
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (among(syntax.flags, argument)) {
            if (!take(argument, nullptr)) return std::nullopt;
        } else if (among(syntax.with_value, argument)) {
            if (i + 1 >= argc) {
                print_line(program, "option " + argument + " needs a value (see --help)");
                return std::nullopt;
            }
            // Incrementing i skips the value so that it is not read again as a file.
            if (!take(argument, argv[++i])) return std::nullopt;
        } else if (argument.size() > 1 && argument[0] == '-') {
            refuse_unknown_argument(program, argument);
            return std::nullopt;
        } else {
            files.push_back(argument);
        }
    }
    // File counts are checked only after every option has been read, so an option error is
    // reported before a file-count error.
    if (!files_as_named(program, files, syntax)) return std::nullopt;
    return files;
}

}  // namespace option_values
