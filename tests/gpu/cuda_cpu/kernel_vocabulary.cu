// nvcc's half of the vocabulary check: compiled, never run.
#include "cuda_platform.h"
#include "kernel_vocabulary.cuh"
