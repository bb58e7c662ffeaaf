// The FAAC library, loaded at run time from the host's installation folder, once per process.
#pragma once

#include "faac.h"

// The seven entry points the plug-in uses; all set while the library is loaded.
struct FaacApi {
    decltype(&faacEncGetVersion) getVersion = nullptr;
    decltype(&faacEncGetCurrentConfiguration) getCurrentConfiguration = nullptr;
    decltype(&faacEncSetConfiguration) setConfiguration = nullptr;
    decltype(&faacEncOpen) open = nullptr;
    decltype(&faacEncGetDecoderSpecificInfo) getDecoderSpecificInfo = nullptr;
    decltype(&faacEncEncode) encode = nullptr;
    decltype(&faacEncClose) close = nullptr;
};

class FaacLibrary {
  public:
    // Loads <rootFolder>bin64/libfaac.so. A library that cannot be loaded fails every later call
    // at once (until unload); one that lacks an entry point is unloaded and tried again next time.
    bool load(const char* rootFolder);
    // Unloads the library and forgets the outcome of the last load.
    void unload();
    const FaacApi& api() const { return api_; }

  private:
    void* handle_ = nullptr;
    bool tried_ = false;
    bool loaded_ = false;
    FaacApi api_;
};
