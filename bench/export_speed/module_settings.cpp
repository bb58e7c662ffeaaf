/*
 * Loads the encoder module, fills a parameter record the way the plug-in does, and has the module
 * open and close a session so that it traces its x264 command line. That line is then parsed into
 * a preset, a profile and an ordered list of name/value options. The two other functions render
 * those settings as ffmpeg arguments and as x264 program arguments. moduleX264Settings therefore
 * has to run first, and its X264Settings is the only input of the other two.
 */
#include "module_settings.h"

#include <memory>
#include <sstream>

#include "encoder_parameters.h"
#include "module_client.h"

namespace {

// Its length without the terminating NUL (sizeof - 1) is what gets cut off the front of the traced
// line before parsing.
constexpr char kTracePrefix[] = "x264 options: ";

// Splits "--name value --flag --name value" into name/value pairs (a value never starts with "--").
bool parse(const std::string& line, X264Settings& settings) {
    std::istringstream words(line);
    std::vector<std::string> tokens;
    for (std::string word; words >> word;) tokens.push_back(word);
    for (size_t i = 0; i < tokens.size(); ++i) {
        // A token in name position that lacks "--" makes the whole parse fail, for example the
        // second word of a value with a space in it. A value such as "-1" has a single dash, so it
        // is still taken as a value.
        if (tokens[i].rfind("--", 0) != 0) return false;
        std::string name = tokens[i].substr(2), value;
        // Example: "--preset fast --keyint 15 --flag" gives preset "fast", then ("keyint", "15"),
        // then ("flag", "") because nothing follows it.
        if (i + 1 < tokens.size() && tokens[i + 1].rfind("--", 0) != 0) value = tokens[++i];
        if (name == "preset") {
            settings.preset = value;
        } else if (name == "profile") {
            settings.profile = value;
        } else {
            settings.options.emplace_back(name, value);
        }
    }
    settings.commandLine = line;
    // Without a preset the result is false, even though profile and options may already be filled.
    return !settings.preset.empty();
}

}  // namespace

bool moduleX264Settings(const StartParams& params, X264Settings& settings, std::string& error) {
    using namespace module_test;
    LoadedModule module("export_speed_bench");
    if (!module.loaded()) {
        error = "cannot load " + shipped_module();
        return false;
    }
    const ModuleApi& api = module.api();
    EncodeClient client(api);
    client.register_all();
    // The plug-in's steps (avc_e_param_def, its own values, avc_e_param_chk) with this client's
    // notifications, so that the trace comes here.
    auto record = std::make_unique<avc_e_param>();
    // The record is checked once after the defaults and again after writeEncoderParameters and
    // attach, so the second check sees the plug-in's own values with this client's notifications
    // in effect.
    const int sd = api.avc_e_is_SD(params.width, params.height);
    api.avc_e_param_def(sd, frameRateCode(params.frameRate, params.interlaced != 0), record.get());
    api.avc_e_param_chk(sd, record->frame_rate_code, record.get());
    writeEncoderParameters(*record, params, params.frameCount, params.width, params.height, nullptr);
    client.attach(*record);
    api.avc_e_param_chk(sd, record->frame_rate_code, record.get());

    char errbuf[AVC_E_ERRBUF_SIZE] = "";
    const avc_e_sysinfo sysinfo{1ull << 30, 4, 4};
    api.avc_e_create(errbuf, 4, -6, -2, 15, &sysinfo);
    const bool prepared = api.avc_e_session_init(errbuf, record.get(), 0) == 0;
    // Copied before avc_e_session_done, which is handed the same buffer and may overwrite the
    // refusal text.
    const std::string refusal = errbuf;
    // The session is closed and the module terminated whether or not initialisation succeeded,
    // before the result is looked at.
    api.avc_e_session_done(errbuf, 0, 0);
    api.avc_e_terminate();
    if (!prepared) {
        error = "the module refused the plug-in's settings: " + refusal;
        return false;
    }
    const std::string line = client.trace_with(kTracePrefix);
    if (line.empty() || !parse(line.substr(sizeof kTracePrefix - 1), settings)) {
        error = "the module traced no x264 settings";
        return false;
    }
    return true;
}

bool ffmpegVideoOptions(const X264Settings& settings, std::vector<std::string>& options, std::string& error) {
    std::string params;
    for (auto [name, value] : settings.options) {
        // x264's pulldown has no counterpart in ffmpeg, so the whole conversion fails rather than
        // producing a different stream.
        if (name == "pulldown") {
            error = "ffmpeg's libx264 has no 3:2 pulldown setting";
            return false;
        }
        // ':' separates the entries of -x264-params; x264 reads "a,b" where it reads "a:b".
        for (char& c : value) c = c == ':' ? ',' : c;
        // A flag with no value is written as name=1, and entries are joined with ':'. Example:
        // ("keyint", "15"), ("a", "") gives "keyint=15:a=1".
        params += (params.empty() ? "" : ":") + name + "=" + (value.empty() ? "1" : value);
    }
    // Replaces anything already in `options` rather than appending to it.
    options = {"-c:v", "libx264", "-preset", settings.preset};
    if (!settings.profile.empty()) options.insert(options.end(), {"-profile:v", settings.profile});
    options.insert(options.end(), {"-x264-params", params});
    return true;
}

std::vector<std::string> x264ProgramOptions(const X264Settings& settings) {
    std::vector<std::string> arguments = {"--preset", settings.preset};
    if (!settings.profile.empty()) arguments.insert(arguments.end(), {"--profile", settings.profile});
    for (const auto& [name, value] : settings.options) {
        arguments.push_back("--" + name);
        // A flag is passed as a bare --name, exactly as it was traced.
        if (!value.empty()) arguments.push_back(value);
    }
    return arguments;
}
