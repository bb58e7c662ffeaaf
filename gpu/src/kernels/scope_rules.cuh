// Rules shared by the accumulating scope kernels: reading the half-float image, the area of a
// tile, and run-length coalescing of counts into shared counters.
#pragma once

// One component of the image (IEEE 754 half) as a float.
__device__ __forceinline__ float image_component(const unsigned short* image, size_t pixel,
                                                 unsigned int channel) {
    return __half2float(__ushort_as_half(image[4 * pixel + channel]));
}

__device__ __forceinline__ bool is_not_a_number(float value) {
    return value != value;
}

// Columns x0 .. x1 - 1 and rows y0 .. y1 - 1 of an image cut into tileW x tileH tiles.
struct scope_area {
    unsigned int x0, x1, y0, y1;
    __device__ unsigned int width() const { return x1 - x0; }
    __device__ unsigned int height() const { return y1 - y0; }
};

// A thread's walk over an area: positions q = first, first + step, ... below the area's pixel
// count, position q being the pixel at row y0 + q div w, column x0 + q mod w (w the area's
// width). Rows and columns are stepped instead of divided, so a pixel costs no division.
class area_walk {
  public:
    __device__ area_walk(const scope_area& area, unsigned int imgW, unsigned int first, unsigned int step)
        : width_(area.width()), height_(area.height()) {
        if (width_ == 0) {
            height_ = 0;
            return;
        }
        row_ = first / width_;
        column_ = first % width_;
        row_step_ = step / width_;
        column_step_ = step % width_;
        pixel_ = size_t{area.y0 + row_} * imgW + area.x0 + column_;
        pixel_step_ = size_t{row_step_} * imgW + column_step_;
        wrap_ = imgW - width_;
    }
    __device__ bool done() const { return row_ >= height_; }
    // Index of the current pixel in the image.
    __device__ size_t pixel() const { return pixel_; }
    __device__ void advance() {
        column_ += column_step_;
        row_ += row_step_;
        pixel_ += pixel_step_;
        if (column_ >= width_) {
            column_ -= width_;
            ++row_;
            pixel_ += wrap_;
        }
    }

  private:
    unsigned int width_, height_;
    unsigned int row_ = 0, column_ = 0;
    unsigned int row_step_ = 0, column_step_ = 0;
    size_t pixel_ = 0, pixel_step_ = 0;
    unsigned int wrap_ = 0;
};

// Edges at trunc(imgW / tileW x i + 0.5), in float and unfused, the same on every device.
__device__ __forceinline__ unsigned int tile_edge(unsigned int size, unsigned int tiles, unsigned int index) {
    const float step = static_cast<float>(size) / static_cast<float>(tiles);
    return __float2uint_rz(__fadd_rn(__fmul_rn(step, static_cast<float>(index)), 0.5f));
}

__device__ __forceinline__ scope_area tile_area(unsigned int imgW, unsigned int imgH, unsigned int tileW,
                                                unsigned int tileH, unsigned int column, unsigned int row) {
    return {tile_edge(imgW, tileW, column), tile_edge(imgW, tileW, column + 1), tile_edge(imgH, tileH, row),
            tile_edge(imgH, tileH, row + 1)};
}

// The last key a thread met and how often in a row: a run costs one shared atomic add.
struct counter_run {
    unsigned int key = 0;
    unsigned int length = 0;

    __device__ void add(unsigned int new_key, unsigned int* counters, unsigned int stride,
                        unsigned int offset) {
        if (length > 0 && new_key == key) {
            ++length;
            return;
        }
        flush(counters, stride, offset);
        key = new_key;
        length = 1;
    }
    __device__ void flush(unsigned int* counters, unsigned int stride, unsigned int offset) {
        if (length > 0) atomicAdd(&counters[stride * key + offset], length);
        length = 0;
    }
};

// ---- Merging partials and converting totals (the picture scopes) ---------------------------

// The cells [begin, end) that this thread adds up: block x of the grid takes the x-th share of
// `cells` and its threads the equal parts of that share, so a split count that divides 256
// gives every thread a run of 65536 / (S x 256) cells, and any other split count still covers
// every cell exactly once.
struct merge_share {
    unsigned int begin, end;

    __device__ static merge_share of_this_thread(unsigned int cells) {
        const unsigned long long block_begin =
            static_cast<unsigned long long>(cells) * blockIdx.x / gridDim.x;
        const unsigned long long block_end =
            static_cast<unsigned long long>(cells) * (blockIdx.x + 1) / gridDim.x;
        const unsigned long long length = block_end - block_begin;
        return {static_cast<unsigned int>(block_begin + length * threadIdx.x / blockDim.x),
                static_cast<unsigned int>(block_begin + length * (threadIdx.x + 1) / blockDim.x)};
    }
};

// Adds partials 1 .. partials - 1 into partial 0, for this thread's cells of `words_per_cell`
// words each; partials lie `partial_words` apart.
__device__ __forceinline__ void merge_partials(unsigned int* accumulator, unsigned int cells,
                                               unsigned int words_per_cell, size_t partial_words,
                                               unsigned int partials) {
    const merge_share share = merge_share::of_this_thread(cells);
    for (size_t word = size_t{share.begin} * words_per_cell; word < size_t{share.end} * words_per_cell;
         ++word) {
        unsigned int total = accumulator[word];
        for (unsigned int p = 1; p < partials; ++p) total += accumulator[p * partial_words + word];
        accumulator[word] = total;
    }
}

// A picture byte: trunc(scaled) clamped to 0 .. 255 in float, so that a negative or NaN
// intensity gives 0 instead of wrapping.
__device__ __forceinline__ unsigned int picture_byte(float scaled) {
    return __float2uint_rz(fminf(fmaxf(scaled, 0.0f), 255.0f));
}
