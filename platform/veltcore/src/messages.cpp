// Messages: printf-style lines with a level prefix on standard error.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "veltcore.h"
#include "veltcore_testing.h"

namespace {

// One mutex guards the capture switch and store, the current level and last_level.
std::mutex message_lock;
bool capturing = false;
std::vector<veltcore_testing::captured_message> capture_store;
// The level of the last message that was not a continuation; continuation lines inherit it.
int last_level = QV_MSG_INFO;

// Read once, at static initialisation; atoi turns text that is not a number into 0.
int initial_level() {
    const char* text = std::getenv("VELTCORE_MSG_LEVEL");
    return text ? std::atoi(text) : QV_MSG_INFO;
}
int message_level = initial_level();

// Any level that is not ERROR, WARN or INFO gets the DEBUG prefix.
const char* level_prefix(int level) {
    switch (level) {
        case QV_MSG_ERROR: return "ERROR: ";
        case QV_MSG_WARN: return "WARN : ";
        case QV_MSG_INFO: return "INFO : ";
        default: return "DEBUG: ";
    }
}

// Formatting happens before the lock is taken, and text longer than 8191 characters is cut.
void emit(int level, bool continuation, const char* format, va_list args) {
    char text[8192];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard guard(message_lock);
    // A continuation takes the level of the line it continues, so it is filtered exactly like that
    // line.
    if (continuation) {
        level = last_level;
    } else {
        last_level = level;
    }
    // A level numerically above message_level is dropped; last_level has been updated already, so
    // continuations of a dropped line are dropped too.
    if (level > message_level) return;
    if (capturing) {
        // Captured messages have passed the level filter and are stored instead of printed.
        capture_store.push_back({level, continuation, text});
        return;
    }
    // Seven spaces indent a continuation to the width of the level prefixes.
    std::fprintf(stderr, "%s%s\n", continuation ? "       " : level_prefix(level), text);
}

}  // namespace

// Expands inside each variadic function and relies on its last named parameter being called
// format.
#define VELTCORE_MESSAGE(level, continuation) \
    va_list args;                              \
    va_start(args, format);                    \
    emit(level, continuation, format, args);   \
    va_end(args)

extern "C" {
void msgerror(const char* format, ...) { VELTCORE_MESSAGE(QV_MSG_ERROR, false); }
void msgwarn(const char* format, ...) { VELTCORE_MESSAGE(QV_MSG_WARN, false); }
// The INFO passed here is replaced in emit by the level of the preceding line.
void msgcont(const char* format, ...) { VELTCORE_MESSAGE(QV_MSG_INFO, true); }
void msgdebug(const char* format, ...) { VELTCORE_MESSAGE(QV_MSG_DEBUG, false); }
int msg_getlevel(void) {
    std::lock_guard guard(message_lock);
    return message_level;
}
void msg_setlevel(int level) {
    std::lock_guard guard(message_lock);
    message_level = level;
}
}

namespace veltcore_testing {
void start_capture() {
    std::lock_guard guard(message_lock);
    capturing = true;
    // Starting a capture throws away the messages of any earlier capture.
    capture_store.clear();
}
void stop_capture() {
    std::lock_guard guard(message_lock);
    capturing = false;
}
// Returns a copy, so callers may read it while new messages are being stored.
std::vector<captured_message> captured() {
    std::lock_guard guard(message_lock);
    return capture_store;
}
// Filters that copy outside the lock.
std::vector<std::string> captured_texts(int level) {
    std::vector<std::string> texts;
    for (const auto& message : captured()) {
        if (message.level == level) texts.push_back(message.text);
    }
    return texts;
}
}  // namespace veltcore_testing
