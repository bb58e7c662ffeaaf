// The installation's settings: LumenraPublish.conf beside the executable, or the file named
// by LUMENRA_PUBLISH_CONFIG. Lines "key = value"; blank lines and lines starting with "#"
// are skipped; blanks around keys and values are dropped; a later line replaces an earlier
// one of the same key.
//
// Keys: web_service_url, vimeo_api_url, vimeo_consumer_key, vimeo_consumer_secret,
// youtube_upload_url, ca_file (optional), ipc_namespace (optional). No address or secret
// has a built-in value: a path that needs a missing key fails with a log line naming it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* SETTINGS_FILE_NAME = "LumenraPublish.conf";
inline constexpr const char* SETTINGS_FILE_VARIABLE = "LUMENRA_PUBLISH_CONFIG";

class PublisherSettings {
  public:
    // Reads the file (see above). A file that cannot be read gives no settings; problems()
    // says why.
    static PublisherSettings load();
    static PublisherSettings read_file(const std::string& path);
    static PublisherSettings parse(std::string_view text, std::string source);

    // The value of a key that is present (possibly empty).
    std::optional<std::string> value(std::string_view key) const;
    // The value of a key that a path cannot do without: none, after an ERROR line in the
    // log naming the key and the file, when it is missing or empty.
    std::optional<std::string> require(std::string_view key) const;
    // The text of that ERROR line for a key.
    std::string missing_message(std::string_view key) const;

    // The file the settings came from.
    const std::string& source() const { return source_; }
    // Lines that were not understood, and a file that could not be read; for the log.
    const std::vector<std::string>& problems() const { return problems_; }

  private:
    std::string source_;
    std::map<std::string, std::string, std::less<>> values_;
    std::vector<std::string> problems_;
};

// The process-wide settings: loaded by the program at start-up, read by the paths.
const PublisherSettings& publisher_settings();
void set_publisher_settings(PublisherSettings settings);
