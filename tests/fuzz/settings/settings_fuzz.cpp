// libFuzzer target: any bytes as the installation's settings file LumenraPublish.conf, read
// and asked for every key the publisher uses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "program/host_shared_block.h"
#include "program/publisher_settings.h"
#include "publisher_fuzz.h"

using fuzz_support::expect;

namespace {

bool trimmed(const std::string& value) {
    constexpr std::string_view blanks = " \t\r";
    return value.empty() || (blanks.find(value.front()) == std::string_view::npos &&
                             blanks.find(value.back()) == std::string_view::npos);
}

}  // namespace

// Called once before any input, by libFuzzer or by replay_main, which calls it when it is defined.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::prepare_publisher();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const PublisherSettings settings = PublisherSettings::parse(text, "fuzz.conf");
    // Each key is first read with value and then passed to require, whether it is present or not,
    // so both paths run on every input.
    for (const char* key : {"web_service_url", "vimeo_api_url", "vimeo_consumer_key", "vimeo_consumer_secret",
                            "youtube_upload_url", "ca_file", "ipc_namespace"}) {
        if (auto value = settings.value(key)) {
            expect(value->find('\n') == std::string::npos, "a value is one line");
            expect(trimmed(*value), "a value has no blanks around it");
        }
        settings.require(key);
    }
    // An absent namespace is checked as an empty string. The result is dropped, because only a
    // crash or a sanitizer report matters here.
    is_valid_ipc_namespace(settings.value("ipc_namespace").value_or(""));
    // The log goes to /dev/null, but each problem text is still formatted.
    for (const std::string& problem : settings.problems()) log_error("%s", problem.c_str());
    return 0;
}
