// The Vimeo client's upload: quota, ticket, one streamed PUT of the file, verifyChunks and
// complete.
#include <veltcore.h>

#include <cstdio>
#include <memory>

#include "http/request_obj.h"
#include "video/video_transfer.h"
#include "video/vimeo_api.h"
#include "video/vimeo_replies.h"

namespace {

constexpr const char* unexpected_content = "Failed to parse JSON response, unexpected content.";
constexpr const char* verify_context = "Failed to verify the file that was uploaded.";

// unique_ptr calls the closer only for a non-null FILE*, so a failed fopen never reaches fclose.
struct file_closer {
    void operator()(FILE* file) const { std::fclose(file); }
};
using open_file = std::unique_ptr<FILE, file_closer>;

std::string file_name_of(const std::string& path) {
    // Keeps the text after the last '/': "/render/out/a.mp4" gives "a.mp4"; a path without '/' is
    // returned whole.
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void VimeoApiV2::UploadVideo(const std::string& path, std::string& video_id_out,
                             const std::string& replace_id) {
    ClearError();
    // Cleared at once, so any failure below leaves the caller an empty id.
    video_id_out.clear();
    if (!file_exists(path.c_str())) {
        error.set_local_failure("Failed to find file: " + path);
        return;
    }
    const int64_t size = file_size(path.c_str());

    const int64_t free = GetFreeQuota();
    if (error.is_set()) return;
    // Checked before a ticket is requested, so nothing is sent to an upload endpoint when free
    // space is below the file size.
    if (free < size) {
        error.set_local_failure(
            "The file to upload is larger than the user's remaining quota. (Vimeo error 707). File: " + path);
        return;
    }

    VParameterList ticket_parameters;
    // Without replace_id the ticket is for a new video; run_vimeo_path calls again with an empty
    // id when the replacement is refused with code 1.
    if (!replace_id.empty()) ticket_parameters.Add("video_id", replace_id.c_str());
    std::string reply = CallAndCheck("vimeo.videos.upload.getTicket", ticket_parameters,
                                     "Failed to get a Vimeo upload ticket.");
    if (error.is_set()) return;
    auto ticket = vimeo_upload_ticket(reply);
    if (!ticket) {
        error.set_local_failure(unexpected_content);
        return;
    }
    // max_file_size is read with leading_decimal, so a non-numeric text gives 0 and refuses any
    // file of one byte or more.
    if (size > leading_decimal(ticket->max_file_size)) {
        error.set_local_failure(
            "The file to upload exceeds maximum allowed size (Vimeo error 710). Maximum size=" +
            ticket->max_file_size + ". File: " + path);
        return;
    }

    open_file file(std::fopen(path.c_str(), "rb"));
    // A negative size is refused here with the open failure, before SetUploadFile receives it.
    if (!file || size < 0) {
        error.set_local_failure("Failed to open file: " + path);
        return;
    }
    {
        // The ticket's address is used as received; the transport rules allow http and
        // https only, so any other scheme is refused before anything is sent.
        RequestObj put(connections_);
        put.SetVerb(HTTP_VERB_PUT);
        put.SetUploadFile(file.get(), size);
        set_video_time_limits(put, 0);
        // The block ends after the PUT, so its RequestObj is released before verifyChunks; on
        // false the outcome is what perform_video_request left in error.
        if (!perform_video_request(put, ticket->endpoint, ". File failed to upload: " + path, error)) return;
    }

    VParameterList verify_parameters;
    verify_parameters.Add("ticket_id", ticket->id.c_str());
    // The reply text is not kept; only the error CallAndCheck leaves is used.
    CallAndCheck("vimeo.videos.upload.verifyChunks", verify_parameters, verify_context);
    if (error.is_set()) return;

    VParameterList complete_parameters;
    complete_parameters.Add("filename", file_name_of(path).c_str());
    complete_parameters.Add("ticket_id", ticket->id.c_str());
    reply = CallAndCheck("vimeo.videos.upload.complete", complete_parameters, verify_context);
    // The file stays open until complete has replied and is closed before that reply is read.
    file.reset();
    if (error.is_set()) return;
    auto video_id = vimeo_completed_video_id(reply);
    if (!video_id) {
        error.set_local_failure(
            "Failed to parse JSON response, unexpected content.  Can't retrieve video id.");
        return;
    }
    video_id_out = *video_id;
}
