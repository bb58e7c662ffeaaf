// qv_vector: the publisher's growable array of plain records.
//
// The caller asks for room with ensure(), then appends or inserts one item. Items are
// copied and moved as raw bytes and never constructed or destroyed: whatever an item
// points to stays its owner's business. The storage is one realloc'ed block.
//
// Growth: 16 items first, doubling below 1024, then 128 more at a time
// (16, 32, ..., 1024, 1152, 1280, ...). When the storage cannot grow, ensure() reports
// "Vector ensure: Not enough memory..(count + 1 * item size)" through msgerror and
// returns 0; the array is left as it was and stays usable.
#pragma once

#include <veltcore.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

template <typename T>
class qv_vector {
    static_assert(std::is_trivially_copyable_v<T>, "qv_vector copies its items bytewise");

  public:
    T* items = nullptr;  // null while nothing has been stored
    T* end = nullptr;    // items + count
    uint32_t count = 0;
    uint32_t capacity = 0;

    qv_vector() = default;
    qv_vector(const qv_vector&) = delete;
    qv_vector& operator=(const qv_vector&) = delete;
    // Releases the storage; the items are not destroyed.
    virtual ~qv_vector() { std::free(items); }

    // Makes room for one more item. Returns the number of free slots, 0 when the storage
    // could not grow (reported through msgerror).
    int ensure() {
        const uint64_t needed = uint64_t{count} + 1;
        if (capacity >= needed) return free_slots();
        uint64_t grown = capacity == 0 ? 16 : next_capacity(capacity);
        while (grown < needed) grown = next_capacity(grown);

        void* storage = nullptr;
        if (grown <= std::numeric_limits<uint32_t>::max() &&
            grown <= std::numeric_limits<size_t>::max() / sizeof(T)) {
            storage = std::realloc(items, static_cast<size_t>(grown) * sizeof(T));
        }
        if (storage == nullptr) {
            msgerror("Vector ensure: Not enough memory..(%d + %d * %d)", static_cast<int>(count), 1,
                     static_cast<int>(sizeof(T)));
            return 0;
        }
        capacity = static_cast<uint32_t>(grown);
        items = static_cast<T*>(storage);
        end = items + count;
        return free_slots();
    }

    // Appends a bytewise copy of item. Needs room (ensure); without room nothing is written
    // and the result is false.
    bool push(const T& item) {
        if (count >= capacity) return false;
        std::memcpy(static_cast<void*>(end), &item, sizeof(T));
        ++end;
        ++count;
        return true;
    }

    // Inserts a bytewise copy of item at index, clamped to count. Needs room, as push.
    bool insert(const T& item, uint32_t index) {
        if (count >= capacity) return false;
        if (index < count) {
            std::memmove(static_cast<void*>(items + index + 1), items + index, (count - index) * sizeof(T));
        } else {
            index = count;
        }
        std::memcpy(static_cast<void*>(items + index), &item, sizeof(T));
        ++count;
        ++end;
        return true;
    }

  private:
    static uint64_t next_capacity(uint64_t current) { return current < 1024 ? current * 2 : current + 128; }
    int free_slots() const {
        const uint32_t slots = capacity - count;
        return slots > uint32_t{std::numeric_limits<int>::max()} ? std::numeric_limits<int>::max()
                                                                 : static_cast<int>(slots);
    }
};
