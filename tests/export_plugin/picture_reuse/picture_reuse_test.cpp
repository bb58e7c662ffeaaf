// Pictures are reused through a file: a 200-frame 1080p export allocates no more pictures than
// are in flight at once, however long the file runs.
//
// The program defines the two calls that allocate pictures, in front of the real ones (it exports
// them, so the plug-in and the module copy it loads bind to them), counts each call and forwards
// it: the platform's mem_alloc_image, with which the plug-in allocates the host pictures it
// queues, and x264_picture_alloc, with which the encoder module allocates its 4:2:0 pictures.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

extern "C" {
#include <x264.h>
}

#include "export_fixture.h"
#include "veltservices.h"

namespace {

std::atomic<int> hostPictures{0};
std::atomic<int> encoderPictures{0};

using MemAllocImage = _image_str* (*)(int, int, int, int, MEM_HEAP_ID);
using X264PictureAlloc = int (*)(x264_picture_t*, int, int, int);

// The platform library is linked into the program: its definition comes next in the search order.
MemAllocImage realMemAllocImage() {
    return reinterpret_cast<MemAllocImage>(dlsym(RTLD_NEXT, "mem_alloc_image"));
}

// libx264 is loaded with the module copy, out of the program's search order: ask the library
// itself (by the name x264.h's build number gives it), whose own lookup does not reach this program.
#define LIBX264_NAME_OF(build) "libx264.so." #build
#define LIBX264_NAME(build) LIBX264_NAME_OF(build)
X264PictureAlloc realX264PictureAlloc() {
    void* library = dlopen(LIBX264_NAME(X264_BUILD), RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<X264PictureAlloc>(dlsym(library, "x264_picture_alloc")) : nullptr;
}

}  // namespace

extern "C" _image_str* mem_alloc_image(int width, int height, int depth, int flags, MEM_HEAP_ID heap) {
    static const MemAllocImage real = realMemAllocImage();
    ++hostPictures;
    return real ? real(width, height, depth, flags, heap) : nullptr;
}

extern "C" int x264_picture_alloc(x264_picture_t* picture, int csp, int width, int height) {
    static const X264PictureAlloc real = realX264PictureAlloc();
    ++encoderPictures;
    return real ? real(picture, csp, width, height) : -1;
}

namespace {

using namespace plugin_test;

TEST_F(ExportTest, A200Frame1080pExportAllocatesOnlyThePicturesInFlight) {
    ASSERT_NE(realMemAllocImage(), nullptr);
    ASSERT_NE(realX264PictureAlloc(), nullptr);
    Clip clip;
    clip.frames = 200;
    clip.width = 1920;
    clip.height = 1080;
    Host& host = instance(clip);
    export_host::ExportSettings fast;
    fast.videoQuality = 2;
    std::string error;
    ASSERT_TRUE(export_host::applySettings(host, fast, error)) << error;

    hostPictures = 0;
    encoderPictures = 0;
    const std::string file = path("clip.mp4");
    ASSERT_TRUE(export_(host, clip, file));
    expectValidClip(file, clip);

    // The queue holds 2 x GOP + 1 counted pictures before the host waits, with one more picture;
    // the host converts the next one into a picture of its own.
    const int queueLimit = 2 * clip.gop + 1;
    EXPECT_GT(hostPictures, 0);
    EXPECT_LE(hostPictures, queueLimit + 2);
    // The module fills a few 4:2:0 pictures ahead of its encoder (its pre-processing window).
    constexpr int kEncoderPicturesInFlight = 8;
    EXPECT_GT(encoderPictures, 0);
    EXPECT_LE(encoderPictures, kEncoderPicturesInFlight);
}

}  // namespace
