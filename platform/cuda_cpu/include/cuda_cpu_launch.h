// Kernel launch of the CPU stand-in. Under g++ QV_LAUNCH(kernel, grid, block, args...) comes here.
#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

namespace cuda_cpu {

// Runs body(context) once for every CUDA thread of the grid: each block on one worker thread,
// each CUDA thread of the block as a fiber. A refused configuration (or an injected failure)
// runs nothing and becomes the runtime's last error.
void launch_grid(dim3 grid, dim3 block, void (*body)(const void* context), const void* context);

template <typename... Params, typename... Args>
void launch(void (*kernel)(Params...), dim3 grid, dim3 block, Args&&... args) {
    // Arguments are converted to the parameter types once, as a real launch copies them.
    struct bound_call {
        void (*kernel)(Params...);
        std::tuple<std::decay_t<Params>...> arguments;
    };
    const bound_call call{kernel, {std::forward<Args>(args)...}};
    launch_grid(
        grid, block,
        [](const void* context) {
            const auto& bound = *static_cast<const bound_call*>(context);
            std::apply(bound.kernel, bound.arguments);
        },
        &call);
}

}  // namespace cuda_cpu
