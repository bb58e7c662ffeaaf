// The video clients' error record.
#include "video/video_client_error.h"

void VideoClientError::clear() {
    *this = VideoClientError{};
}

// The transport code is checked first, so a record with both codes nonzero reports
// transport_message.
std::optional<std::string> VideoClientError::failure_text() const {
    if (transport_code != 0) return transport_message;
    if (api_code != 0) return context_message;
    return std::nullopt;
}

void VideoClientError::set_local_failure(std::string text) {
    // Clearing first leaves explanation and the transport fields empty, so failure_text reports
    // context_message through api_code -1.
    clear();
    api_code = -1;
    context_message = std::move(text);
}

void VideoClientError::set_transport_failure(int32_t code, std::string text) {
    clear();
    transport_code = code;
    transport_message = std::move(text);
}

// The reason goes to explanation, which failure_text never returns.
void VideoClientError::set_refused(int32_t code, std::string context, std::string reason) {
    clear();
    api_code = code;
    context_message = std::move(context);
    explanation = std::move(reason);
}
