// Tells AddressSanitizer and ThreadSanitizer about fiber switches when the build uses them, so
// that they follow each fiber's stack; without them every function here is empty.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace cuda_cpu::sanitizer {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address = true;
#else
constexpr bool address = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool thread = true;
#else
constexpr bool thread = false;
#endif

// ThreadSanitizer's identity of a new fiber, or of the calling context (null without it).
inline void* create_fiber() {
#if defined(__SANITIZE_THREAD__)
    return __tsan_create_fiber(0);
#else
    return nullptr;
#endif
}
inline void destroy_fiber([[maybe_unused]] void* fiber) {
#if defined(__SANITIZE_THREAD__)
    __tsan_destroy_fiber(fiber);
#endif
}
inline void* current_fiber() {
#if defined(__SANITIZE_THREAD__)
    return __tsan_get_current_fiber();
#else
    return nullptr;
#endif
}

// Right before jumping onto the stack [bottom, bottom + size) of `target`. `fake_stack` keeps
// AddressSanitizer's fake frames of the context being left (every context here lives on). The
// switch orders everything before it before everything after it, as a barrier does.
inline void before_switch([[maybe_unused]] void** fake_stack, [[maybe_unused]] const void* bottom,
                          [[maybe_unused]] size_t size, [[maybe_unused]] void* target) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_start_switch_fiber(fake_stack, bottom, size);
#endif
#if defined(__SANITIZE_THREAD__)
    __tsan_switch_to_fiber(target, 0);
#endif
}

// Right after arriving; answers the stack that was left through `old_bottom` and `old_size`.
inline void after_switch([[maybe_unused]] void* fake_stack, [[maybe_unused]] const void** old_bottom,
                         [[maybe_unused]] size_t* old_size) {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_finish_switch_fiber(fake_stack, old_bottom, old_size);
#endif
}

}  // namespace cuda_cpu::sanitizer
