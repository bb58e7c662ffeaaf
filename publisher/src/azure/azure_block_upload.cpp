// Upload of a local file as a block blob: Put Block for each block, streamed from the open
// file, then Put Block List with the blob's content type and metadata.
#include <veltcore.h>

#include <cstdio>
#include <memory>

#include "azure/azure_block_plan.h"
#include "azure/azure_publish_api.h"
#include "common/printable_name.h"
#include "http/parameter_list.h"
#include "http/request_obj.h"
#include "http/text_codecs.h"

namespace {

struct file_closer {
    // unique_ptr calls this only for a non-null file, so each early return of UploadFile closes an
    // opened file.
    void operator()(FILE* file) const { std::fclose(file); }
};
using open_file = std::unique_ptr<FILE, file_closer>;

void report_progress(const az_upload_progress& progress) {
    // The callback is optional; without one, progress is only counted.
    if (progress.callback != nullptr) progress.callback(progress.total_sent, progress.user_data);
}

// The message of a failure that names the local file: its control characters escaped, which
// print_azure_error would otherwise drop from the log line, losing them from the name.
std::string naming_file(const char* text, const std::string& path) {
    return text + printable_name(path);
}

}  // namespace

bool AzurePublishAPI::UploadFile(const std::string& path, const std::string& blob_name,
                                 const VParameterList& metadata) {
    upload_speed = 0;
    clear_error();
    // Reports the running total before any byte goes out; total_sent is not reset here, so it
    // counts on from what the owner set.
    report_progress(progress);

    open_file file(std::fopen(path.c_str(), "rb"));
    // The size is read only once the file has opened; -1 marks a failure of either step.
    const int64_t size = file ? file_size(path.c_str()) : -1;
    if (!file || size < 0) {
        SetError("FailedToOpen", naming_file("Failed to open file: ", path).c_str(), nullptr);
        return false;
    }
    std::string name = blob_name;
    if (name.empty()) {
        const size_t slash = path.rfind('/');
        // "/data/clip.mp4" gives "clip.mp4"; a path without "/" is used whole.
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    // A zero-byte file gives no blocks, so only an empty block list is committed.
    const block_plan plan = plan_blocks(static_cast<uint64_t>(size));
    if (!plan.fits()) {
        SetError("FileTooBig",
                 naming_file("File is too big to upload (too many blob blocks): ", path).c_str(), nullptr);
        return false;
    }

    const double started = mp_getclock();
    // Blocks go in index order because PutBlock reads each block from the file's current position;
    // any other order would put the wrong bytes under an id.
    for (uint64_t index = 0; index < plan.block_count; ++index) {
        // A block is at most 4 MiB, so its length fits in an int.
        const auto length = static_cast<int>(plan.length_of(index, static_cast<uint64_t>(size)));
        if (!PutBlock(file.get(), static_cast<int>(index), length, name)) {
            // The file ended inside the block: it got shorter since its size was taken.
            if (std::feof(file.get()))
                SetError("FileShrunk", naming_file("File got shorter during its upload: ", path).c_str(),
                         nullptr);
            return false;
        }
        report_progress(progress);
    }
    // Closed before the commit, which reads nothing from the file.
    file.reset();
    const double elapsed = mp_getclock() - started;
    // A very small file can take no measurable time: its speed is shown as 0.
    upload_speed =
        elapsed > 0
            ? static_cast<float>(static_cast<double>(static_cast<uint64_t>(size)) / 1048576.0 / elapsed)
            : 0.0f;

    // fits() above limits the count to 50000, so it fits in an int.
    return CommitBlockList(static_cast<int>(plan.block_count), name, metadata);
}

bool AzurePublishAPI::PutBlock(FILE* file, int index, int length, const std::string& blob_name) {
    clear_error();
    RequestObj request(connections_);
    if (creation_failed(request)) return false;
    const std::string resource = blob_resource(blob_name);
    if (resource.empty()) {
        SetError("NoResource", "Failed to upload", "No blob/filename specified");
        return false;
    }
    VParameterList query;
    query.Add("comp", "block");
    // The id ties this block to its index; CommitBlockList names the same ids in the same order.
    query.Add("blockid", make_block_id(index).c_str());
    const VParameterList no_headers;
    // The body stays empty and the length goes out as Content-Length; the bytes come from the file
    // set just below.
    if (!PrepareRequest(request, HTTP_VERB_PUT, no_headers, query, resource, "", length, "")) return false;
    if (!request.SetUploadFile(file, length)) {
        SetErrorFromRequest(request);
        return false;
    }
    // libcurl counts upload_now from 0 for each transfer, so the previous block's count must be
    // dropped for the differences to be right.
    progress.last_sent = 0;
    request.progress_fn = on_block_progress;
    request.progress_data = &progress;
    std::string reply_type;
    const bool sent = transfer(request, reply_type);
    // Unhooked after the transfer, on success and failure alike, so the request no longer points
    // at progress.
    request.progress_fn = nullptr;
    request.progress_data = nullptr;
    if (!sent) return false;
    return CheckXmlResponse(request, reply_type, "Failed to upload file") && CheckStatusCode(request, 201);
}

bool AzurePublishAPI::CommitBlockList(int block_count, const std::string& blob_name,
                                      const VParameterList& metadata) {
    clear_error();
    RequestObj request(connections_);
    if (creation_failed(request)) return false;
    VParameterList headers;
    for (int i = 0; i < metadata.count; ++i) {
        // Pairs without a name are skipped; a name "title" becomes the header "x-ms-meta-title".
        if (metadata.items[i].name == nullptr) continue;
        headers.Add(("x-ms-meta-" + std::string(metadata.items[i].name)).c_str(), metadata.items[i].value);
    }
    if (const char* content_type = blob_content_type(blob_name)) {
        headers.Add("x-ms-blob-content-type", content_type);
    }
    VParameterList query;
    query.Add("comp", "blocklist");
    const std::string resource = blob_resource(blob_name);
    if (resource.empty()) {
        SetError("NoResource", "Failed to commit the file (blob)", "No resource/filename specified");
        return false;
    }
    const std::string body = block_list_body(block_count);
    if (!PrepareRequest(request, HTTP_VERB_PUT, headers, query, resource, body,
                        static_cast<int64_t>(body.size()), "application/x-www-form-urlencoded"))
        return false;
    std::string reply_type;
    if (!transfer(request, reply_type)) return false;
    return CheckXmlResponse(request, reply_type, "Failed to upload file") && CheckStatusCode(request, 201);
}

std::string AzurePublishAPI::make_block_id(int index) {
    char digits[32];
    // "%016i" zero-pads to 16 characters, index 7 giving "0000000000000007", so every id of a blob
    // has the same length.
    std::snprintf(digits, sizeof digits, "%016i", index);
    return base64_encode(digits);
}

int AzurePublishAPI::on_block_progress(void* data, double, double, double, double upload_now) {
    auto* accounting = static_cast<az_upload_progress*>(data);
    if (accounting == nullptr) return 0;
    // A reading of 0 or below counts as 0.
    const auto sent = static_cast<int64_t>(upload_now > 0 ? static_cast<uint64_t>(upload_now) : 0);
    // With last_sent 65536 and upload_now 131072, 65536 new bytes are added to the total.
    const int64_t newly_sent = sent - accounting->last_sent;
    accounting->last_sent = sent;
    accounting->total_sent += newly_sent;
    // Reports at the start of a transfer and whenever bytes were added; calls with no change stay
    // silent.
    if (sent == 0 || newly_sent != 0) report_progress(*accounting);
    // 0 lets libcurl go on; a non-zero result would abort the transfer.
    return 0;
}
