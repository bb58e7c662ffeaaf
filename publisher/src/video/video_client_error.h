// The error record of the video clients (VimeoApiV2, YoutubeApiV3): what went wrong in the
// client's latest operation. Their publication paths read it after an upload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct VideoClientError {
    std::string transport_message;  // explains a nonzero transport_code
    int32_t transport_code = 0;     // libcurl's result of a failed transfer, 2 when no handle; 0 = none
    std::string context_message;    // what failed: the caller's context of a refused or unusable
                                    // reply, or the whole text of a local failure
    std::string explanation;        // the service's reason, or why the client refused the reply
    int32_t api_code = 0;           // the service's code; -1 a local failure or unusable reply; 0 = none

    // Both codes 0, every text empty.
    void clear();
    // An error is set when either code is not 0.
    bool is_set() const { return transport_code != 0 || api_code != 0; }
    // The text a publication path reports: transport_message for a failed transfer, else
    // context_message for a refused call or local failure; none when no error is set.
    std::optional<std::string> failure_text() const;

    // A local failure: api_code -1 and the whole text in context_message.
    void set_local_failure(std::string text);
    // A failed transfer: libcurl's code (or 2) and its text.
    void set_transport_failure(int32_t code, std::string text);
    // A refused or unusable reply: the code, the caller's context and the reason.
    void set_refused(int32_t code, std::string context, std::string reason);
};
