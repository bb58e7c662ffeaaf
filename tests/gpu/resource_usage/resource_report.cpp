/*
 * Scans ptxas --resource-usage text line by line, making one record per "Function properties"
 * line. An entry line only remembers a name and architecture; the properties line starts a record,
 * the line after it always fills its frame and spill figures, and a later "Used" line fills
 * registers and local memory of the latest record.
 */
#include "resource_report.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace {

unsigned long number_before(const std::string& line, const char* unit) {
    const std::regex pattern(std::string("([0-9]+) bytes ") + unit);
    std::smatch match;
    // Zero when the unit does not appear, so a missing figure reads as no bytes.
    return std::regex_search(line, match, pattern) ? std::stoul(match[1].str()) : 0;
}

}  // namespace

std::vector<function_resources> parse_resource_report(const std::string& text) {
    static const std::regex entry(R"(Compiling entry function '([^']+)' for '([^']+)')");
    static const std::regex properties(R"(Function properties for (\S+))");
    static const std::regex used(R"(Used ([0-9]+) registers)");

    std::vector<function_resources> functions;
    std::string entry_name, entry_architecture;
    std::istringstream lines(text);
    std::string line;
    bool expect_frame_line = false;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (expect_frame_line) {
            expect_frame_line = false;
            auto& current = functions.back();
            current.stack_frame = number_before(line, "stack frame");
            current.spill_stores = number_before(line, "spill stores");
            current.spill_loads = number_before(line, "spill loads");
        } else if (std::regex_search(line, match, entry)) {
            entry_name = match[1].str();
            entry_architecture = match[2].str();
        } else if (std::regex_search(line, match, properties)) {
            function_resources function;
            function.function = match[1].str();
            // Only the function named by the last entry line gets its architecture; any other
            // keeps it empty.
            if (function.function == entry_name) function.architecture = entry_architecture;
            functions.push_back(function);
            expect_frame_line = true;
        } else if (std::regex_search(line, match, used) && !functions.empty()) {
            auto& current = functions.back();
            current.registers = static_cast<unsigned int>(std::stoul(match[1].str()));
            current.local_memory =
                std::max(number_before(line, "lmem"), number_before(line, "cumulative stack size"));
        }
    }
    return functions;
}
