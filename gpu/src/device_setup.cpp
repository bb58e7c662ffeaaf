// Device set-up: choice, checks, limits and flags, self test, then the device report.
#include "device_state.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

// A major and minor of 9999 each mark the emulation device, which set-up refuses.
constexpr int emulation_version = 9999;
// Revision as 10 x major + minor: 12 is capability 1.2.
constexpr int lowest_sm_revision = 12;
constexpr int first_sm_revision_with_limits = 20;

// An index from 0 to count - 1 is kept as given; a negative or too-large index falls back to the
// ranking.
int choose_device(int requested, int count) {
    if (requested >= 0 && requested < count) return requested;
    // Linux has no WGL: a GPU-affinity handle never names a device, so every handle counts as absent.
    return qv_cuda_max_gflops_device();
}

void print_report(const CudaDeviceState& state) {
    const cudaDeviceProp& p = state.deviceProp;
    msgcont("CUDA, Device name                : \"%s\"\n", p.name);
    // Versions are encoded as 1000 x major + 10 x minor, so 12040 prints as "12.40".
    msgcont("      Driver Version:            : %2d.%02d\n", state.driverVersion / 1000,
            state.driverVersion % 100);
    msgcont("      Runtime Version:           : %2d.%02d\n", state.runtimeVersion / 1000,
            state.runtimeVersion % 100);
    msgcont("      Compute capability         :  %d.%d", p.major, p.minor);
    msgcont("      Global memory              :  %u Kb", static_cast<unsigned int>(p.totalGlobalMem / 1024));
    // Below message level 3 the report stops after these five lines.
    if (msg_getlevel() < 3) return;
    msgcont("      Total constant memory      :  %d bytes", static_cast<int>(p.totalConstMem));
    msgcont("      Max. threads per block     :  %d", p.maxThreadsPerBlock);
    msgcont("      Max. thread dim. (block)   :  %d %d %d", p.maxThreadsDim[0], p.maxThreadsDim[1],
            p.maxThreadsDim[2]);
    msgcont("      Max. block dim. (grid)     :  %d %d %d", p.maxGridSize[0], p.maxGridSize[1],
            p.maxGridSize[2]);
    msgcont("      Shared memory per block    :  %d KB", static_cast<int>(p.sharedMemPerBlock / 1024));
    msgcont("      Registers per thread block :  %d", p.regsPerBlock);
    msgcont("      Warp size in threads       :  %d", p.warpSize);
    msgcont("      Memory pitch               :  %d bytes", static_cast<int>(p.memPitch));
    msgcont("      Clock rate                 :  %d KHz", state.clockRate);
    msgcont("      Texture alignment          :  %d bytes", static_cast<int>(p.textureAlignment));
    msgcont("      Device overlap             : \"%s\"", state.deviceOverlap ? "Allowed" : "Not Allowed");
    msgcont("      Number of multi-processors :  %d", p.multiProcessorCount);
}

}  // namespace

// The order matters. Count, choose, query, reject emulation or an old driver, check the revision,
// set limits and flags, then the self test. Every early return leaves enabled at 0.
bool qv_setup_cuda_device(int device, void* /*gpuHandle: no WGL on Linux*/) {
    CudaDeviceState& state = cuda_device_state();

    // The CUDA 13 runtime leaves the count untouched when the query fails.
    int count = 0;
    const cudaError_t count_error = cudaGetDeviceCount(&count);
    // Set before any check so that qv_cuda_enabled reports the count during set-up. Each failure
    // path below resets it to 0.
    state.enabled = count;
    if (count <= 0) {
        if (count_error != cudaSuccess)
            msgerror("CUDA Initialisation error: %s", cudaGetErrorString(count_error));
        return false;
    }

    device = choose_device(device, count);
    cudaSetDevice(device);
    cudaGetDeviceProperties(&state.deviceProp, device);
    cudaDeviceGetAttribute(&state.clockRate, cudaDevAttrClockRate, device);
    cudaDeviceGetAttribute(&state.deviceOverlap, cudaDevAttrGpuOverlap, device);
    cudaDriverGetVersion(&state.driverVersion);
    cudaRuntimeGetVersion(&state.runtimeVersion);

    const cudaDeviceProp& properties = state.deviceProp;
    // A driver older than the runtime is refused like the emulation device.
    if ((properties.major == emulation_version && properties.minor == emulation_version) ||
        state.driverVersion < state.runtimeVersion) {
        msgwarn("CUDA ERROR: Runtime (Version %d) is too low", state.driverVersion);
        state.enabled = 0;
        return false;
    }

    // Capability 8.6 gives 86; 1.1 gives 11, which is below 12 and is refused with smRevision
    // cleared.
    state.smRevision = 10 * properties.major + properties.minor;
    if (state.smRevision < lowest_sm_revision) {
        msgwarn("CUDA ERROR: Compute model (Revision %d) is too low", state.smRevision);
        state.smRevision = 0;
        state.enabled = 0;
        return false;
    }

    // A pending error is only reported; set-up goes on.
    if (const cudaError_t pending = cudaGetLastError(); pending != cudaSuccess) {
        msgerror("CUDA Initialisation error: %s", cudaGetErrorString(pending));
    }
    // These limits are set only from capability 2.0 on.
    if (state.smRevision >= first_sm_revision_with_limits) {
        cudaDeviceSetLimit(cudaLimitPrintfFifoSize, 0);
        cudaDeviceSetLimit(cudaLimitMallocHeapSize, 0);
    }
    cudaSetDeviceFlags(cudaDeviceLmemResizeToMax);

    // A failed self test disables the library but leaves deviceIndex as an earlier set-up left it.
    if (!LUK_Test()) {
        state.enabled = 0;
        return false;
    }
    // Written only here, after every check and the self test have passed.
    state.deviceIndex = device;
    return true;
}

bool qv_setup_cuda_context(int device, void* gpuHandle) {
    if (!qv_setup_cuda_device(device, gpuHandle)) return false;
    // The report is printed only after a successful set-up.
    print_report(cuda_device_state());
    return true;
}
