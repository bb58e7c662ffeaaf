// Parameter records as a client hands them over, and the settings a session derives from them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "session_settings.h"

namespace record_test {

// A record as a client would hand it over: defaults for the size and code, v210 pictures.
inline std::unique_ptr<avc_e_param> record(int width, int height, int code) {
    auto param = std::make_unique<avc_e_param>();
    avc_e_param_def(avc_e_is_SD(width, height), code, param.get());
    param->width = width;
    param->height = height;
    param->input_format = AVC_E_INPUT_V210;
    param->pitch = param->pitch2 = input_line_bytes(AVC_E_INPUT_V210, width);
    return param;
}

// The settings a session derives from `param`; a refused record fails the test.
inline SessionSettings derived(avc_e_param& param) {
    SessionSettings settings;
    std::string error;
    EXPECT_TRUE(derive_session_settings(param, settings, error)) << error;
    return settings;
}

}  // namespace record_test
