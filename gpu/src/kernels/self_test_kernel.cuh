// The self test's kernel: thread i adds 1 to iarray[i]; threads past the end do nothing.
#pragma once

__global__ void _LUK_Test(int* iarray, unsigned int arraySize) {
    const unsigned int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < arraySize) iarray[i] += 1;
}
