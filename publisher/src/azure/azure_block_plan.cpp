/*
 * Cuts a file into blocks of 1 MiB, or of 4 MiB when 1 MiB blocks would pass the service's block
 * limit, gives each block's length, picks a content type from the name and builds the commit body,
 * whose ids come from make_block_id, as the uploaded blocks' ids do.
 */
#include "azure/azure_block_plan.h"

#include <algorithm>
#include <cctype>

#include "azure/azure_publish_api.h"

namespace {

constexpr uint64_t small_block = 1048576;
constexpr uint64_t large_block = 4194304;

}  // namespace

uint64_t block_plan::length_of(uint64_t index, uint64_t file_size) const {
    const uint64_t start = index * block_size;
    return start >= file_size ? 0 : std::min(block_size, file_size - start);
}

block_plan plan_blocks(uint64_t file_size) {
    // Exactly 50000 MiB still takes 1 MiB blocks; one byte more takes 4 MiB blocks, 12501 of them.
    const uint64_t size = file_size < max_blob_blocks * small_block + 1 ? small_block : large_block;
    return block_plan{size, file_size / size + (file_size % size != 0 ? 1 : 0)};
}

const char* blob_content_type(const std::string& blob_name) {
    std::string upper = blob_name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.find(".JPG") != std::string::npos) return "image/jpeg";
    if (upper.find(".MOV") != std::string::npos || upper.find(".MP4") != std::string::npos)
        return "video/mp4";
    return nullptr;
}

std::string block_list_body(int block_count) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><BlockList>";
    for (int index = 0; index < block_count; ++index) {
        body += "<Latest>" + AzurePublishAPI::make_block_id(index) + "</Latest>";
    }
    return body + "</BlockList>";
}
