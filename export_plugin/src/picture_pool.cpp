/*
 * Hands out host pictures from an idle list and allocates through the host when the list is empty;
 * each picture's deleter brings it back to its pool, and the pool's destructor frees whatever is
 * idle.
 */
#include "picture_pool.h"

#include <new>

void HostImageDeleter::operator()(_image_str* image) const {
    if (pool) {
        pool->giveBack(image);
    } else {
        img_delete(image);
    }
}

std::shared_ptr<PicturePool> PicturePool::create(int width, int height) {
    return std::shared_ptr<PicturePool>(new PicturePool(width, height));
}

PicturePool::~PicturePool() {
    for (_image_str* image : idle_) img_delete(image);
}

HostImage PicturePool::take() {
    _image_str* image = nullptr;
    {
        // The lock covers only the idle list, so a host allocation never holds up a picture coming
        // back.
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            image = idle_.back();
            idle_.pop_back();
        }
    }
    if (!image) image = mem_alloc_image(width_, height_, 4, 0, -1);
    if (!image) return nullptr;
    return HostImage(image, HostImageDeleter{shared_from_this()});
}

void PicturePool::giveBack(_image_str* image) noexcept {
    std::lock_guard lock(mutex_);
    try {
        idle_.push_back(image);
    } catch (const std::bad_alloc&) {
        img_delete(image);  // not kept, but never lost
    }
}
