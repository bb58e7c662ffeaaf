// The device state and its accessors.
#include "device_state.h"

#include "velt_cuda.h"

// A function-local static, created on the first call and shared by every accessor and by set-up.
CudaDeviceState& cuda_device_state() {
    static CudaDeviceState state;
    return state;
}

int qv_cuda_enabled() {
    return cuda_device_state().enabled;
}

int qv_cuda_device_index() {
    const CudaDeviceState& state = cuda_device_state();
    // Answers -1 while enabled is 0, even though deviceIndex may still hold an earlier set-up's
    // device.
    return state.enabled ? state.deviceIndex : -1;
}

int qv_cuda_sm_revision() {
    return cuda_device_state().smRevision;
}

char* qv_cuda_device_name() {
    CudaDeviceState& state = cuda_device_state();
    return state.smRevision > 0 ? state.deviceProp.name : nullptr;
}

// qv_cuda_device_name follows this value, so forcing 0 makes it answer null.
void _qv_cuda_force_sm_revision(int revision) {
    cuda_device_state().smRevision = revision;
}
