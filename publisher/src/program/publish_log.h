// The publisher's log, publish.log in the render folder.
//
// Printers for ERROR, WARN, INFO and continuation lines behind a level filter. Leveled lines
// carry the time of day; a line equal to the one before it is not written again, and a run
// of two or more such repeats is summed up in one "Repeated" line. Without a log file the
// log goes to standard error and carries only ERROR and WARN lines and their continuation
// lines. Every line is written through to the file, so the log is current while the program
// works and keeps every line when it is killed. A line the file does not take (a full disk, an
// I/O error) is taken out of it again, so that the file holds whole lines only; the log then
// goes on on standard error, after an ERROR line there that says why. Nothing is logged before
// log_init or after log_close.
#pragma once

#include <cstdio>

// The log's file name in the render folder, which the host reads after a failed run too.
inline constexpr const char* LOG_FILE_NAME = "publish.log";

enum publish_log_level {
    LOG_LEVEL_ERROR = 0,
    LOG_LEVEL_WARN = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_DEBUG = 3,
    LOG_LEVEL_TRACE = 4,
    LOG_LEVEL_CONTINUATION = 5,
};

// Starts logging into `log_file` (opened for appending by the caller; the log owns it from
// now on and closes it in log_close), or into standard error when it is null.
void log_init(FILE* log_file);

// printf-style; 1 when the line went to the writer, 0 when the level filter dropped it.
int log_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_warn(const char* format, ...) __attribute__((format(printf, 1, 2)));
int log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A continuation of the last leveled line; dropped whenever that line was dropped.
int log_more(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the line held in the log's buffer; called by the printers with the log's mutex held.
void log_write_line(int level);

// Stops logging: releases the buffer and the mutex and closes the log file. A pending count
// of repeats is not written.
void log_close();

// ---- For tests ------------------------------------------------------------------------
// The clocks behind the time stamps: a monotonic clock in seconds and the local wall-clock
// time as seconds of the day. Null restores the real ones. Takes effect at the next stamp.
using log_monotonic_clock = double (*)();
using log_wall_clock = int (*)();
void log_set_clocks(log_monotonic_clock monotonic, log_wall_clock seconds_of_day);
