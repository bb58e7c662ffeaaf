// One plug-in instance: the output file the host is writing through it, its settings panel and
// its encode session.
#pragma once

#include <memory>
#include <string>

#include "encode_session.h"
#include "host_suites.h"
#include "picture_pool.h"
#include "settings_panel.h"

class PluginInstance {
  public:
    // Output names longer than this are refused (the session and the file layer hold 260 bytes).
    static constexpr size_t kMaxNameLength = 259;

    PluginInstance(const HostSuites& suites, std::unique_ptr<EncodeSession> session,
                   std::unique_ptr<Controls> controls);
    // Finishes an open file before the session goes.
    ~PluginInstance();

    void buildPanel() { controls_->build(); }
    // One output frame: starts, continues or ends the output file by its name.
    bool frame(const KPL_Frame& frame);
    bool controlChanged(const KPL_CtrlAction* action);
    void describeOutput(KPL_OutputInfo& info) const;

  private:
    bool closeFile();
    bool startFile(const KPL_Frame& frame);
    bool queueFrame(const KPL_Frame& frame);
    bool refuseFrame();

    const HostSuites& suites_;
    std::unique_ptr<EncodeSession> session_;
    std::unique_ptr<Controls> controls_;
    std::string fileName_;  // empty: no file open
    const char extension_[4] = "mp4";
    AudioFormat audio_;
    int fileWidth_ = 0;
    int fileHeight_ = 0;
    std::shared_ptr<PicturePool> pictures_;  // the open file's pictures
};
