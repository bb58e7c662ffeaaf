/*
 * Gets the frame's pixels from the host and has the host's conversion write them, as v210 lines,
 * into a picture taken from the file's pool.
 */
#include "picture_conversion.h"

#include <algorithm>

int v210Pitch(int width) {
    // For width 1920: max(5760, 16 * 320 = 5120) gives 5760; for width 1: max(3, 16) gives 16.
    return std::max(3 * width, 16 * ((width + 5) / 6));
}

HostImage convertToV210(const KPL_ImageSuite& images, const KPL_ImageConversionSuite& conversion,
                        const KPL_Frame& frame, PicturePool& pictures) {
    const void* source = images.pixels(frame.image);
    if (!source) return nullptr;
    HostImage picture = pictures.take();
    if (!picture) return nullptr;
    const int pitch = v210Pitch(frame.width);
    // The host stores some pictures bottom line first; a negative stride turns them upright.
    const int stride = images.orientation(frame.image) ? pitch : -pitch;
    conversion.convert(frame.width, frame.height, stride, KPL_CONVERT_V210_A, KPL_CONVERT_V210_B,
                       picture->pixels, frame.convertSrcB, frame.convertSrcA, source);
    return picture;
}
