// libFuzzer target: any bytes as the render folder's sync.xml, through the three things the
// synchronisation does with it: marking the unchanged files, recording an uploaded file and
// removing the entry of a file that left the folder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "publisher_fuzz.h"
#include "veltcore.h"
#include "web_service/render_cache.h"

using fuzz_support::expect;

namespace {

// A render folder with a poster, two clips and the publisher's own post.xml.
const std::string& render_folder() {
    static const std::string folder = [] {
        std::string path = fuzz_support::scratch_folder() + "/render";
        expect(file_create_directory(path.c_str(), false) != 0, "the render folder can be made");
        const uint8_t bytes[] = "0123456789";
        fuzz_support::write_file(path + "/poster.jpg", bytes, 3);
        fuzz_support::write_file(path + "/a.mp4", bytes, 10);
        fuzz_support::write_file(path + "/B.mov", bytes, 0);
        fuzz_support::write_file(path + "/post.xml", bytes, 1);
        return path;
    }();
    return folder;
}

bool listed_in_upload_order(const qv_vector<ft_entry>& list) {
    static const char* const expected[] = {"poster.jpg", "B.mov", "a.mp4"};
    if (list.count != 3) return false;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (std::strcmp(list.items[i].name, expected[i]) != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::prepare_publisher();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& folder = render_folder();
    const std::string sync_path = render_file_path(folder.c_str(), SYNC_FILE_NAME);

    fuzz_support::write_file(sync_path, data, size);
    qv_vector<ft_entry> list;
    mark_unchanged_files(folder.c_str(), list);
    expect(listed_in_upload_order(list), "sync.xml never changes what the render folder lists");

    fuzz_support::write_file(sync_path, data, size);
    update_sync_entry(sync_path.c_str(), "fuzz-publication", "a.mp4", 0x1234abcdULL, 10, false);

    fuzz_support::write_file(sync_path, data, size);
    update_sync_entry(sync_path.c_str(), "fuzz-publication", "B.mov", 0, 0, true);
    return 0;
}
