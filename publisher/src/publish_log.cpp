// The publisher's log: level filter, time-of-day stamps and folding of repeated lines.
#include "publish_log.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "veltcore.h"

namespace {

// vsnprintf may fill at most max_text_chars + 1 bytes, so a text holds at most 8190 characters;
// index 8190 takes the added newline and 8191 the terminator.
constexpr size_t buffer_size = 8192;
// Room for the newline that may be added and the terminator.
constexpr size_t max_text_chars = buffer_size - 2;
// Only lines shorter than this can be folded as repeats.
constexpr size_t previous_line_chars = 256;
constexpr double seconds_per_day = 86400.0;

const char* const level_names[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};

double real_monotonic_clock() {
    return mp_getclock();
}

int real_seconds_of_day() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

// One log for the whole process; the buffer, the previous line and the repeat count are used while
// print holds the mutex.
struct log_state {
    FILE* output = nullptr;
    FILE* log_file = nullptr;
    // Read by the printers before they take the mutex.
    std::atomic<int> max_level{-1};
    // The level of the last leveled call, printed or not; log_more uses it to decide whether a
    // continuation follows a shown line.
    std::atomic<int> last_level{-1};
    char* buffer = nullptr;
    char previous_line[previous_line_chars] = {};
    int previous_length = 0;
    int repeat_count = 0;
    bool time_base_taken = false;
    double base_clock = 0;
    double base_seconds_of_day = 0;
    __mutex_str* mutex = nullptr;
    log_monotonic_clock monotonic = real_monotonic_clock;
    log_wall_clock seconds_of_day = real_seconds_of_day;
};
log_state state;

// The wall clock is read once and later stamps add monotonic time to it; a clock that runs
// backwards takes a new base. Times wrap at midnight: a base of 86399 seconds plus 2 gives 86401,
// printed as 00:00:01.00.
void write_stamp(const char* level_name) {
    double now = state.monotonic();
    if (!state.time_base_taken || state.base_clock > now) {
        state.time_base_taken = true;
        state.base_seconds_of_day = state.seconds_of_day();
        state.base_clock = now;
    }
    double t = now - state.base_clock + state.base_seconds_of_day;
    if (t >= seconds_per_day) t -= std::floor(t / seconds_per_day) * seconds_per_day;
    int whole = static_cast<int>(t);
    int hours = whole / 3600;
    int minutes = (whole % 3600) / 60;
    double seconds = t - (hours * 3600 + minutes * 60);
    std::fprintf(state.output, "%02d:%02d:%05.2f %s: ", hours, minutes, seconds, level_name);
}

// Returns 1 even when the line is folded into a repeat and nothing is written.
int print(int line_level, const char* format, va_list arguments) {
    mp_get_mutex(state.mutex);
    std::vsnprintf(state.buffer, max_text_chars + 1, format, arguments);
    log_write_line(line_level);
    mp_release_mutex(state.mutex);
    return 1;
}

int print_leveled(int level, const char* format, va_list arguments) {
    // Recorded before filtering, so that a continuation of a hidden line is hidden too.
    state.last_level = level;
    if (state.max_level < level) return 0;
    return print(level, format, arguments);
}

}  // namespace

void log_init(FILE* log_file) {
    state.last_level = -1;
    state.time_base_taken = false;
    state.max_level = -1;
    state.mutex = mp_new_mutex(0, 0);
    state.log_file = log_file;
    state.output = log_file ? log_file : stderr;
    state.buffer = static_cast<char*>(std::malloc(buffer_size));
    state.repeat_count = 0;
    state.previous_length = 0;
    // A failed allocation leaves max_level at -1, which filters out every leveled line, as levels
    // index level_names and so are never negative. With a log file the threshold is INFO, without
    // one it is WARN on stderr.
    if (state.buffer) state.max_level = log_file ? LOG_LEVEL_INFO : LOG_LEVEL_WARN;
}

int log_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int written = print_leveled(LOG_LEVEL_ERROR, format, arguments);
    va_end(arguments);
    return written;
}

int log_warn(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int written = print_leveled(LOG_LEVEL_WARN, format, arguments);
    va_end(arguments);
    return written;
}

int log_info(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int written = print_leveled(LOG_LEVEL_INFO, format, arguments);
    va_end(arguments);
    return written;
}

int log_more(const char* format, ...) {
    int last = state.last_level;
    // Prints nothing when no leveled line came before or the last one was filtered out.
    if (last < 0 || last > state.max_level) return 0;
    va_list arguments;
    va_start(arguments, format);
    int written = print(LOG_LEVEL_CONTINUATION, format, arguments);
    va_end(arguments);
    return written;
}

void log_write_line(int level) {
    char* text = state.buffer;
    size_t length = std::strlen(text);
    if (length == 0) return;
    // An identical short line only raises the count; nothing is written.
    if (length < previous_line_chars && static_cast<int>(length) == state.previous_length &&
        std::memcmp(text, state.previous_line, length) == 0) {
        ++state.repeat_count;
        return;
    }
    if (state.repeat_count > 0) {
        // The count is written once a different line arrives, and only from two repeats on.
        if (state.repeat_count >= 2)
            std::fprintf(state.output, "               # : Repeated %d times\n", state.repeat_count);
        state.repeat_count = 0;
    }
    // Remember the line as given, before a newline is added.
    size_t kept = length < previous_line_chars ? length : previous_line_chars;
    std::memcpy(state.previous_line, text, kept);
    state.previous_length = static_cast<int>(kept);
    // There is room for both bytes: the text ends at index 8189 at the latest.
    if (text[length - 1] != '\n') {
        text[length] = '\n';
        text[length + 1] = '\0';
    }
    // The padding is as wide as a stamp, 19 characters, so a continuation lines up under the text
    // of the line it follows.
    if (level == LOG_LEVEL_CONTINUATION) {
        std::fputs("                 : ", state.output);
    } else {
        write_stamp(level_names[level]);
    }
    std::fputs(text, state.output);
    std::fflush(state.output);
}

// max_level goes to -1 first, so later calls print nothing rather than reach the freed buffer.
void log_close() {
    state.max_level = -1;
    std::free(state.buffer);
    state.buffer = nullptr;
    state.output = nullptr;
    mp_delete_mutex(state.mutex);
    state.mutex = nullptr;
    if (state.log_file) std::fclose(state.log_file);
    state.log_file = nullptr;
}

// A null argument restores the matching real clock.
void log_set_clocks(log_monotonic_clock monotonic, log_wall_clock seconds_of_day) {
    state.monotonic = monotonic ? monotonic : real_monotonic_clock;
    state.seconds_of_day = seconds_of_day ? seconds_of_day : real_seconds_of_day;
}
