// The YouTube stand-in (tests/peers/video/youtube_peer.py) and what a test tells it to
// expect of an announcement.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "video_stand_in.h"

namespace youtube_test {

// The user's OAuth 2.0 access token and its type, as the host hands them over.
inline constexpr const char* access_token = "ya29.a0AfB_byC-demo_Token.4Qz9xK";
inline constexpr const char* token_type = "Bearer";

std::unique_ptr<publisher_test::VideoStandIn> start_youtube_stand_in(bool https, std::string& error);
// Settings lines for the publisher: the upload service and (over HTTPS) ca_file.
std::string youtube_settings(const publisher_test::VideoStandIn& peer);

using YoutubeStandInTest = publisher_test::SharedStandInTest<start_youtube_stand_in>;

// What an announcement must carry: the whole Authorization value, the file's size and the
// metadata texts as bytes (the stand-in compares them field by field).
struct Announcement {
    std::string authorization;
    int64_t file_size = 0;
    std::string title;
    std::string description;
    std::vector<std::string> tags;
    std::string category;
    std::string privacy;
};
// The stand-in's "expect" switch for it.
nlohmann::json expectation(const Announcement& announcement);

}  // namespace youtube_test
