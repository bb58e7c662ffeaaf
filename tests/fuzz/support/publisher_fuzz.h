// Set-up of the targets that run the publisher's code.
#pragma once

#include <cstdio>

#include "fuzz_support.h"
#include "program/publish_log.h"

namespace fuzz_support {

// The publisher's log goes to /dev/null at its full level, so that every line the parsers
// log is still formatted (peers' texts included) without filling a disk; libxml2 is quiet.
inline void prepare_publisher() {
    log_init(std::fopen("/dev/null", "a"));
    silence_libxml_errors();
}

}  // namespace fuzz_support
