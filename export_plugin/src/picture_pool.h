// Host pictures of one output file, reused from frame to frame in the way of FFmpeg's buffer
// pools: a picture the queue lets go returns to its pool instead of to the host's heap, and a
// later frame takes it again, so that no picture-sized allocation is made per frame once a file
// runs. Pictures are taken on the host's thread and come back on the encoder module's import
// worker. Each picture keeps its pool alive; a pool frees its pictures when its owner and every
// picture taken from it have let go, so nothing outlives the file that used it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "encode_session.h"

class PicturePool : public std::enable_shared_from_this<PicturePool> {
  public:
    // Pictures of width x height as the entry point allocates them for the encoder.
    static std::shared_ptr<PicturePool> create(int width, int height);
    ~PicturePool();
    PicturePool(const PicturePool&) = delete;
    PicturePool& operator=(const PicturePool&) = delete;

    // A picture that has come back, or a new one; null when the host cannot allocate one.
    HostImage take();

  private:
    friend struct HostImageDeleter;
    PicturePool(int width, int height) : width_(width), height_(height) {}
    void giveBack(_image_str* image) noexcept;

    const int width_, height_;
    std::mutex mutex_;
    std::vector<_image_str*> idle_;
};
