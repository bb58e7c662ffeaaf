// The x264 settings the encoder module codes an export with, and the same settings in the words
// of ffmpeg and of the x264 program, so that all three encode the same stream.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "encode_session.h"

// x264's settings as the module traces them: "--preset P --profile high --name value --flag ...".
struct X264Settings {
    std::string commandLine;  // as traced
    std::string preset, profile;
    std::vector<std::pair<std::string, std::string>> options;  // the rest, in order; a flag has no value
};

// Fills a parameter record from `params` with the plug-in's own code, has a loaded copy of the
// module prepare a session with it and returns the settings the module traced. False with `error`
// when the module cannot be loaded, refuses the record or traces no settings.
bool moduleX264Settings(const StartParams& params, X264Settings& settings, std::string& error);

// ffmpeg's video options for libx264 with exactly these settings: -preset, -profile:v and the rest
// as -x264-params. False with `error` for a setting only the x264 program knows.
bool ffmpegVideoOptions(const X264Settings& settings, std::vector<std::string>& options, std::string& error);

// The settings as arguments of the x264 program.
std::vector<std::string> x264ProgramOptions(const X264Settings& settings);
