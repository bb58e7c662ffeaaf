// What the video clients (Vimeo, YouTube) do alike with one RequestObj transfer: their time
// limits, running it into their error record, and reading the reply.
#pragma once

#include <string>

#include "http/request_obj.h"
#include "video/video_client_error.h"

// Connecting may take 5 seconds; the whole transfer `overall_seconds` (0: no limit, for
// uploads, which the installation's stall limit still ends when the peer goes silent).
void set_video_time_limits(RequestObj& request, long overall_seconds);

// Sets the address and runs the transfer. A failure (the address refused, a header that
// could not be added, the transfer itself) is recorded as libcurl's code and text followed
// by `failure_suffix`; false then.
bool perform_video_request(RequestObj& request, const std::string& url, const std::string& failure_suffix,
                           VideoClientError& error);

// The reply's content type as libcurl reports it; empty when the reply has none.
std::string reply_content_type(const RequestObj& request);
// The reply body; empty when none arrived.
std::string reply_body(const RequestObj& request);
// The HTTP status of the last response; 0 when none arrived.
long reply_status(const RequestObj& request);
