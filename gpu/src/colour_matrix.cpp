// The colour matrix the luma waveform and the vectorscope read: 16 floats copied to and from the
// device variable statsMatrix16.
#include "kernel_launchers.h"
#include "velt_cuda.h"
#include "veltcore.h"

namespace {

constexpr const char* failure_format = "CUDA Colour Matrix Copy Failed: %s";

// A copy that did not happen must not pass for one: the host would go on drawing the scopes with
// a matrix it never set, or read back values that were never written.
bool copied(cudaError_t result) {
    if (result == cudaSuccess) return true;
    msgerror(failure_format, cudaGetErrorString(result));
    return false;
}

bool refused_without_matrix(const float* matrix) {
    if (matrix) return false;
    msgerror(failure_format, "no matrix");
    return true;
}

}  // namespace

bool LUK_StatsMatrix16Set(float* matrix) {
    if (refused_without_matrix(matrix)) return false;
    return copied(copy_stats_matrix_to_device(matrix));
}

bool LUK_StatsMatrix16Get(float* matrix) {
    if (refused_without_matrix(matrix)) return false;
    return copied(copy_stats_matrix_from_device(matrix));
}

bool LU_StatsMatrix16Set(float* matrix) {
    return LUK_StatsMatrix16Set(matrix);
}

bool LU_StatsMatrix16Get(float* matrix) {
    return LUK_StatsMatrix16Get(matrix);
}
