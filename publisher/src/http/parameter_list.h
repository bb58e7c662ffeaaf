// A list of name/value text pairs: the headers, query parameters and metadata from which
// the HTTP clients build their requests.
#pragma once

#include <cstdint>

// One pair. Each text is null or a malloc'ed copy of a non-empty text.
struct VParameter {
    char* name;
    char* value;
};

// Owns every text and the array. Readers walk items[0 .. count-1] directly.
struct VParameterList {
    VParameter* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    VParameterList() = default;
    VParameterList(const VParameterList&) = delete;
    VParameterList& operator=(const VParameterList&) = delete;
    virtual ~VParameterList();

    // Sets the capacity to exactly n pairs (n >= 0); pairs beyond n are released.
    void Resize(int n);
    // Releases every pair and the array.
    void Clear();
    // Appends copies of the texts (null or empty is stored as null); nothing when both are
    // null. Grows by 16 pairs at a time.
    void Add(const char* name, const char* value);
    // Adds every pair of `other` in order, skipping pairs whose texts are both null.
    void Append(const VParameterList& other);
};

// Sorts the pairs by name, bytes compared as unsigned values (every pair must have a name).
void sort_parameters(VParameterList& list);
