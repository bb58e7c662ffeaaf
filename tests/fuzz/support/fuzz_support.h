// Small helpers that fuzz targets share: a private scratch folder for parsers that read
// files, and a quiet libxml2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_support {

// Ends the run as a finding when a property that every input must keep does not hold.
// (Header-only, so that targets without files or XML need not link this library.)
inline void expect(bool holds, const char* property) {
    if (holds) return;
    std::fprintf(stderr, "fuzz: property broken: %s\n", property);
    std::abort();
}

// A folder of its own for the life of the process, removed with everything in it at exit.
// Under /dev/shm, or $TMPDIR (or /tmp) where there is none.
const std::string& scratch_folder();

// Replaces the file at `path` with exactly these bytes; aborts when that fails, since an
// input that never reaches the parser would be a silent gap in the run.
void write_file(const std::string& path, const uint8_t* data, size_t size);

// libxml2 prints parse errors of files read without XML_PARSE_NOERROR, and encoding errors
// whatever the options, to stderr; across millions of inputs that is only noise.
void silence_libxml_errors();

}  // namespace fuzz_support
