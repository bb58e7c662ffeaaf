// Test hooks of VeltCore: capture formatted messages instead of printing them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace veltcore_testing {

struct captured_message {
    int level;         // QV_MSG_ERROR .. QV_MSG_DEBUG
    bool continuation; // written by msgcont
    std::string text;  // the formatted text, unchanged
};

// While capturing, messages are stored (and not printed); the message level still filters.
void start_capture();
void stop_capture();
std::vector<captured_message> captured();
// The texts captured at one level, continuation lines included.
std::vector<std::string> captured_texts(int level);

}  // namespace veltcore_testing
