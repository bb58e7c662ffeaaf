// The name/value list: growth in steps of 16 and a first-pair-pivot quicksort by name.
#include "http/parameter_list.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Empty and null texts both become null, so no stored text is ever an empty string.
char* copy_or_null(const char* text) {
    return (text && *text) ? strdup(text) : nullptr;
}

// strcmp compares as unsigned char, which is the order the signing needs.
bool sorts_after(const char* name, const char* pivot) {
    return std::strcmp(name, pivot) > 0;
}

// Sorts items[lo, hi) in place: pairs after the pivot are swapped to the back, the pivot lands at
// r-1, the left part is sorted by recursion and the right by the loop. E.g. b,a,c: a stays, c
// stays at the end with r=2, then the pivot b swaps with a, giving a,b,c.
void sort_range(VParameter* items, int lo, int hi) {
    while (hi - lo > 1) {
        const char* pivot = items[lo].name;
        int j = lo + 1;
        int r = hi;
        while (j < r) {
            if (sorts_after(items[j].name, pivot)) {
                std::swap(items[j], items[r - 1]);
                --r;
            } else {
                ++j;
            }
        }
        int k = r - 1;
        std::swap(items[lo], items[k]);
        sort_range(items, lo, k);
        lo = k + 1;
    }
}

}  // namespace

VParameterList::~VParameterList() {
    Clear();
}

void VParameterList::Resize(int n) {
    if (n < 0) return;
    // New slots are value-initialized to null pairs; n of 0 allocates nothing and leaves items
    // null.
    VParameter* fresh = n > 0 ? new (std::nothrow) VParameter[n]() : nullptr;
    if (n > 0 && !fresh) return;  // out of memory: the list stays as it was
    int keep = count < n ? count : n;
    // Only the first keep pairs move across, so texts at or beyond keep are freed here; slots past
    // count already hold nulls.
    for (int index = keep; index < capacity; ++index) {
        std::free(items[index].name);
        std::free(items[index].value);
        items[index] = {nullptr, nullptr};
    }
    if (keep > 0)
        std::memcpy(static_cast<void*>(fresh), items, sizeof(VParameter) * static_cast<size_t>(keep));
    delete[] items;
    items = fresh;
    count = keep;
    capacity = n;
}

void VParameterList::Clear() {
    Resize(0);
}

void VParameterList::Add(const char* name, const char* value) {
    if (!name && !value) return;
    if (capacity - count < 1) {
        // E.g. with 16 of 16 used, this grows to 32 and copies 16 pairs; if allocation fails the
        // capacity stays 16 and the pair is dropped.
        Resize(capacity + 16);
        if (capacity - count < 1) return;
    }
    items[count] = {copy_or_null(name), copy_or_null(value)};
    ++count;
}

void VParameterList::Append(const VParameterList& other) {
    for (int index = 0; index < other.count; ++index) {
        const VParameter& pair = other.items[index];
        if (pair.name || pair.value) Add(pair.name, pair.value);
    }
}

void sort_parameters(VParameterList& list) {
    sort_range(list.items, 0, list.count);
}
