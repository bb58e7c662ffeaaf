// Publication paths for tests of the program around them: each logs that it ran, reports
// progress (so the record carries the title), writes what it was handed to the file named
// by SCRIPTED_PATH_RECORD (the password only as whether it matches
// SCRIPTED_EXPECTED_PASSWORD) and returns SCRIPTED_PATH_RESULT (1 when unset).
#include <time.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "program/host_shared_block.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publish_log.h"

namespace {

// Returns an empty string for an unset variable, so callers treat unset and empty alike; for
// example, SCRIPTED_PATH_RESULT that is unset or empty both lead to a result of 1.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Reads into a zeroed 4096-byte buffer, which the read leaves untouched when the attribute is
// missing, so a missing attribute is recorded as an empty string.
std::string attribute(xmlDocPtr document, const char* name) {
    char value[4096] = {};
    xml_read_attribute(document, name, value, sizeof value);
    return value;
}

// Shared body of the three paths. It builds one JSON object of what it was handed, stamps it with
// the monotonic time just before returning, writes it over the record file and then returns the
// scripted result.
int scripted_path(const char* name, xmlDocPtr document, const SerializedDocument* serialized,
                  const char* user, const char* password, const char* render_dir, const char* post_xml_path,
                  bool new_publication) {
    log_info("Scripted %s path", name);
    report_progress(0, "", PUBLISH_STATUS_OK);  // as the paths do when they start uploading
    // The expected password is only compared, and the record holds booleans for both the argument
    // and the document's pwd attribute, so neither password is written to the record file.
    std::string expected_password = environment("SCRIPTED_EXPECTED_PASSWORD");
    nlohmann::json record = {
        {"path", name},
        {"render_dir", render_dir},
        {"post_xml_path", post_xml_path},
        {"user", user},
        {"password_matches", expected_password == password},
        {"new_publication", new_publication},
        {"document_uid", attribute(document, "uid")},
        {"document_pwd_matches", attribute(document, "pwd") == expected_password},
        {"document_publishto", attribute(document, "publishto")},
        {"title", publication_texts().title.value_or("(absent)")},
    };
    // Only the web path passes a serialized document. Vimeo and YouTube pass nullptr, so their
    // records carry no text_has_credentials key.
    if (serialized) {
        std::string text(reinterpret_cast<const char*>(serialized->text()), serialized->length());
        // This is true only when the serialized text holds both uid="<user>" and pwd="<expected>"
        // as plain substrings.
        record["text_has_credentials"] =
            text.find("uid=\"" + std::string(user) + "\"") != std::string::npos &&
            text.find("pwd=\"" + expected_password + "\"") != std::string::npos;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Gives nanoseconds since an unspecified CLOCK_MONOTONIC origin, so 12 s and 5 ns become
    // 12000000005. The value means something only when compared with other monotonic readings.
    record["returned_at_ns"] = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    std::string record_path = environment("SCRIPTED_PATH_RECORD");
    // Truncates and rewrites the file on each call, so only the last path to run leaves its
    // record. With the variable unset, nothing is written.
    if (!record_path.empty()) std::ofstream(record_path) << record.dump();
    std::string result = environment("SCRIPTED_PATH_RESULT");
    // atoi gives 0 for non-numeric text, so a value such as "abc" makes the path return 0.
    return result.empty() ? 1 : std::atoi(result.c_str());
}

}  // namespace

// This is the only path that hands over the serialized document, which it takes by reference and
// passes on as its address.
int run_web_service_path(xmlDocPtr document, SerializedDocument& serialized, const char* user,
                         const char* password, const char* render_dir, const char* post_xml_path,
                         bool new_publication) {
    return scripted_path("web", document, &serialized, user, password, render_dir, post_xml_path,
                         new_publication);
}

// Here render_dir comes before user in the parameter list, unlike in scripted_path, which receives
// them reordered.
int run_vimeo_path(xmlDocPtr document, const char* render_dir, const char* user, const char* password,
                   const char* post_xml_path) {
    return scripted_path("vimeo", document, nullptr, user, password, render_dir, post_xml_path, false);
}

int run_youtube_path(xmlDocPtr document, const char* render_dir, const char* user, const char* password,
                     const char* post_xml_path) {
    return scripted_path("youtube", document, nullptr, user, password, render_dir, post_xml_path, false);
}
