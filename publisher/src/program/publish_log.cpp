// The publisher's log: level filter, time-of-day stamps and folding of repeated lines.
#include "program/publish_log.h"

#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "veltcore.h"

namespace {

constexpr size_t buffer_size = 8192;
// Room for the newline that may be added and the terminator.
constexpr size_t max_text_chars = buffer_size - 2;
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

struct log_state {
    FILE* output = nullptr;
    FILE* log_file = nullptr;
    // Read by the printers before they take the mutex.
    std::atomic<int> max_level{-1};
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

// Writes the stamp of a leveled line; false when the stream did not take it.
bool write_stamp(const char* level_name) {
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
    return std::fprintf(state.output, "%02d:%02d:%05.2f %s: ", hours, minutes, seconds, level_name) >= 0;
}

// Writes a line (the text ends in its newline) with its stamp or the continuation prefix, and
// the fold line before it when there is one; false when the stream did not take all of it.
bool write_line(int level, const char* text, int repeats) {
    bool written = true;
    if (repeats >= 2)
        written = std::fprintf(state.output, "               # : Repeated %d times\n", repeats) >= 0;
    if (level == LOG_LEVEL_CONTINUATION) {
        written = written && std::fputs("                 : ", state.output) >= 0;
    } else {
        written = written && write_stamp(level_names[level]);
    }
    return written && std::fputs(text, state.output) >= 0 && std::fflush(state.output) == 0;
}

// The size of the log file: where the next line starts, since every line is written through.
long file_end(FILE* file) {
    struct stat info;
    return fstat(fileno(file), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// Starts an ERROR line on standard error, about the log file itself.
void stamp_error_on_standard_error() {
    FILE* output = state.output;
    state.output = stderr;
    write_stamp(level_names[LOG_LEVEL_ERROR]);
    state.output = output;
}

// The log file did not take a line: what reached the file of it is cut off again, so that the
// file holds whole lines only, and the log goes on on standard error, as it does when the file
// cannot be opened.
void give_up_log_file(long line_start, int reason) {
    __fpurge(state.log_file);
    if (line_start >= 0 && ftruncate(fileno(state.log_file), line_start) != 0) {
        // The line stays cut short; nothing more can be done about the file.
    }
    std::fclose(state.log_file);
    state.log_file = nullptr;
    state.output = stderr;
    state.max_level = LOG_LEVEL_WARN;
    stamp_error_on_standard_error();
    std::fprintf(stderr, "Failed to write the log file (%s); the log goes on here\n", std::strerror(reason));
}

int print(int line_level, const char* format, va_list arguments) {
    mp_get_mutex(state.mutex);
    std::vsnprintf(state.buffer, max_text_chars + 1, format, arguments);
    log_write_line(line_level);
    mp_release_mutex(state.mutex);
    return 1;
}

int print_leveled(int level, const char* format, va_list arguments) {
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
    if (length < previous_line_chars && static_cast<int>(length) == state.previous_length &&
        std::memcmp(text, state.previous_line, length) == 0) {
        ++state.repeat_count;
        return;
    }
    const int repeats = state.repeat_count;
    state.repeat_count = 0;
    // Remember the line as given, before a newline is added.
    size_t kept = length < previous_line_chars ? length : previous_line_chars;
    std::memcpy(state.previous_line, text, kept);
    state.previous_length = static_cast<int>(kept);
    if (text[length - 1] != '\n') {
        text[length] = '\n';
        text[length + 1] = '\0';
    }
    if (state.output != state.log_file) {
        write_line(level, text, repeats);
        return;
    }
    const long line_start = file_end(state.log_file);
    if (write_line(level, text, repeats)) return;
    give_up_log_file(line_start, errno);
    // The line itself goes where the log goes on, when its level is printed there.
    const int shown = level == LOG_LEVEL_CONTINUATION ? state.last_level.load() : level;
    if (shown >= 0 && shown <= state.max_level) write_line(level, text, 0);
}

void log_close() {
    state.max_level = -1;
    std::free(state.buffer);
    state.buffer = nullptr;
    state.output = nullptr;
    mp_delete_mutex(state.mutex);
    state.mutex = nullptr;
    // Every line was written through already; a failure here can still mean the file system
    // did not keep them.
    if (state.log_file && std::fclose(state.log_file) != 0) {
        const int reason = errno;
        stamp_error_on_standard_error();
        std::fprintf(stderr, "Failed to close the log file (%s)\n", std::strerror(reason));
    }
    state.log_file = nullptr;
}

void log_set_clocks(log_monotonic_clock monotonic, log_wall_clock seconds_of_day) {
    state.monotonic = monotonic ? monotonic : real_monotonic_clock;
    state.seconds_of_day = seconds_of_day ? seconds_of_day : real_seconds_of_day;
}
