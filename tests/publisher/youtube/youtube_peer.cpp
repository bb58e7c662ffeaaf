// Starting the YouTube stand-in and telling it what to expect.
#include "youtube_peer.h"

#include "http/text_codecs.h"

namespace youtube_test {

// Starts youtube_peer.py through VideoStandIn, over HTTPS when https is true; error is passed
// along for start to report a failure in.
std::unique_ptr<publisher_test::VideoStandIn> start_youtube_stand_in(bool https, std::string& error) {
    return publisher_test::VideoStandIn::start({"youtube_peer.py", {}, {}, https}, error);
}

std::string youtube_settings(const publisher_test::VideoStandIn& peer) {
    std::string text = "youtube_upload_url = " + peer.base_url() + "\n";
    // An empty ca_file adds no line, so the settings then name only the upload service.
    if (!peer.ca_file().empty()) text += "ca_file = " + peer.ca_file() + "\n";
    return text;
}

nlohmann::json expectation(const Announcement& announcement) {
    nlohmann::json tags = nlohmann::json::array();
    for (const std::string& tag : announcement.tags) tags.push_back(base64_encode(tag));
    return {{"authorization", announcement.authorization},
            {"file_size", announcement.file_size},
            {"title", base64_encode(announcement.title)},
            {"description", base64_encode(announcement.description)},
            {"tags", tags},
            {"category", base64_encode(announcement.category)},
            {"privacy", base64_encode(announcement.privacy)}};
}

}  // namespace youtube_test
