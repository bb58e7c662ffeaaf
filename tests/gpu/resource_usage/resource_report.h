// Reads what ptxas reports with nvcc --resource-usage: per function and architecture, the stack
// frame, the spilled bytes and the local memory.
#pragma once

#include <string>
#include <vector>

struct function_resources {
    std::string function;
    std::string architecture;  // "sm_75", ...; empty for a function whose entry was not named
    unsigned long stack_frame = 0;
    unsigned long spill_stores = 0;
    unsigned long spill_loads = 0;
    unsigned long local_memory = 0;  // "lmem" or "cumulative stack size"
    unsigned int registers = 0;
};

std::vector<function_resources> parse_resource_report(const std::string& text);
