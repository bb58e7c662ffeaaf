// The built plug-in as the host sees it: its description record, its answers to each action,
// its settings panel and the conditions under which it creates instances.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "export_host.h"
#include "test_folders.h"

namespace {

using export_host::Host;
using export_host::HostOptions;
using export_host::PluginLibrary;

// The plug-in under test is loaded from the build folder's lib directory, and TearDown uses the
// same path to check that it was unloaded.
std::string pluginPath() {
    return plugin_test::buildFolder() + "/lib/KplLh264.so";
}
// The plug-in loads this FAAC library while instances exist, so whether it is mapped shows whether
// any plug-in instance is still counted.
std::string faacPath() {
    return plugin_test::buildFolder() + "/bin64/libfaac.so";
}

// With RTLD_NOLOAD, dlopen returns a handle only when the library is already mapped and never maps
// it itself. The reference that call takes is dropped at once, so the check does not keep the
// library loaded.
bool isLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

// Each test loads its own PluginLibrary in SetUp and builds at most one Host over it through
// host(), so every test starts with no instances and no loaded FAAC.
class PluginContractTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        plugin_ = PluginLibrary::load(pluginPath(), error);
        // A failed load ends the test here with the loader's message, so no test body runs on a
        // null plug-in.
        ASSERT_NE(plugin_, nullptr) << error;
    }
    void TearDown() override {
        // The Host was built from a reference to *plugin_, so it is released before the library.
        host_.reset();
        plugin_.reset();
        // Every test starts from a freshly loaded plug-in.
        EXPECT_FALSE(isLoaded(pluginPath()));
    }

    // Each call replaces any earlier Host, so a test holds only one host at a time.
    Host& host(HostOptions options = defaultOptions()) {
        host_ = std::make_unique<Host>(*plugin_, std::move(options));
        return *host_;
    }
    // By default the host points at the real root folder and offers two audio channels; tests
    // override single fields from here.
    static HostOptions defaultOptions() {
        HostOptions options;
        options.rootFolder = plugin_test::rootFolder();
        options.maxAudioChannels = 2;
        return options;
    }

    std::unique_ptr<PluginLibrary> plugin_;
    std::unique_ptr<Host> host_;
};

TEST_F(PluginContractTest, DescriptionRecordCarriesTheHostsValues) {
    const KPL_InfoRecord& info = plugin_->info();
    EXPECT_STREQ(info.category, "KPL Plugins");
    EXPECT_STREQ(info.displayName, "Davudireriz H.264 Encoder");
    EXPECT_STREQ(info.description, "H.264/AAC MP4 Encoder");
    EXPECT_NE(info.vendor, nullptr);
    EXPECT_NE(info.copyright, nullptr);
    EXPECT_STREQ(info.identifier, "D8513A19-A454-4b37-B383-91EC0DAC1D90");
    // Past the named fields the record is read at fixed byte offsets. memcpy copies each value out
    // whatever that offset's alignment.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    auto int32At = [&](size_t offset) {
        int32_t value;
        std::memcpy(&value, bytes + offset, sizeof value);
        return value;
    };
    // textAt reads a pointer-sized value and builds a std::string from it, so it expects a
    // non-null pointer at that offset.
    auto textAt = [&](size_t offset) {
        const char* text;
        std::memcpy(&text, bytes + offset, sizeof text);
        return std::string(text);
    };
    EXPECT_EQ(int32At(0x30), 0);
    EXPECT_EQ(int32At(0x34), 1);
    EXPECT_EQ(int32At(0x38), 32);
    EXPECT_EQ(int32At(0x3c), 0);
    EXPECT_EQ(textAt(0x40), "");
    EXPECT_EQ(int32At(0x48), 1);
    EXPECT_EQ(int32At(0x4c), 1);
    EXPECT_EQ(textAt(0x50), "None");
    EXPECT_EQ(int32At(0x58), 6);
    // Each byte from 0x5c up to, but not including, 0x80 must be zero; the message names the
    // offset that is not.
    for (size_t offset = 0x5c; offset < 0x80; ++offset) EXPECT_EQ(bytes[offset], 0) << "byte " << offset;
    EXPECT_EQ(int32At(0x80), 2);
    EXPECT_EQ(int32At(0x84), 0);
}

// name becomes the instantiation's suffix, and answer is what call() must return for that action
// code.
struct ActionCase {
    const char* name;
    unsigned action;
    bool answer;
};
class PluginActionTest : public PluginContractTest, public ::testing::WithParamInterface<ActionCase> {};

// The instance pointer and log length are recorded before the call, so the test can show the
// action neither replaced the instance nor wrote a log line.
TEST_P(PluginActionTest, AnswersWithoutChangingAnything) {
    Host& h = host();
    ASSERT_TRUE(h.create());
    void* instance = h.context().instance;
    const size_t logLines = h.log().size();
    // A real address is passed so that the null-argument refusals shown in
    // RefusesMissingContextsInstancesAndArguments cannot decide the answer.
    int argument = 0;
    EXPECT_EQ(h.call(GetParam().action, &argument), GetParam().answer);
    EXPECT_EQ(h.context().instance, instance);
    EXPECT_EQ(h.log().size(), logLines);
}

INSTANTIATE_TEST_SUITE_P(Codes, PluginActionTest,
                         ::testing::Values(ActionCase{"Acknowledged34", 34, true},
                                           ActionCase{"Acknowledged99", 99, true},
                                           ActionCase{"Refused2", 2, false},
                                           ActionCase{"Refused100", 100, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PluginContractTest, OutputInfoDescribesAnMp4File) {
    Host& h = host();
    ASSERT_TRUE(h.create());
    KPL_OutputInfo info;
    // Filling the record with 0xab first shows that the plug-in writes each checked field rather
    // than leaving what was there.
    std::memset(&info, 0xab, sizeof info);
    ASSERT_TRUE(h.call(KPL_ACTION_OUTPUT_INFO, &info));
    EXPECT_STREQ(info.extension, "mp4");
    EXPECT_EQ(info.field08, 0u);
    EXPECT_EQ(info.field10, 0);
    EXPECT_EQ(info.field14, 32);
    EXPECT_EQ(info.field18, 0u);
    EXPECT_EQ(info.field20, 1);
}

TEST_F(PluginContractTest, RefusesMissingContextsInstancesAndArguments) {
    Host& h = host();
    // A null context is refused before any instance exists, without going through a Host.
    EXPECT_FALSE(plugin_->call(nullptr, KPL_ACTION_CREATE, nullptr));
    KPL_OutputInfo info{};
    EXPECT_FALSE(h.call(KPL_ACTION_OUTPUT_INFO, &info)) << "no instance yet";
    EXPECT_FALSE(h.endOutput()) << "no instance yet";

    ASSERT_TRUE(h.create());
    // After create, a null argument is refused for frame, output info and control-changed. Only
    // control-changed logs a warning, and it logs exactly one.
    EXPECT_FALSE(h.call(KPL_ACTION_FRAME, nullptr));
    EXPECT_FALSE(h.call(KPL_ACTION_OUTPUT_INFO, nullptr));
    EXPECT_FALSE(h.call(KPL_ACTION_CONTROL_CHANGED, nullptr));
    EXPECT_EQ(h.logTexts("warn"),
              std::vector<std::string>{"H.264 Encoder: WARNING, pCtrlAction ptr is NULL!"});
    // The same action succeeds once it names a real control, here the video bitrate field.
    KPL_CtrlAction change{h.control("lh264vidbitrate")->id};
    EXPECT_TRUE(h.call(KPL_ACTION_CONTROL_CHANGED, &change));
    EXPECT_TRUE(h.endOutput()) << "an empty name without a file is ignored";

    // Destroy clears the context's instance, and a second destroy still reports success.
    EXPECT_TRUE(h.destroy());
    EXPECT_EQ(h.context().instance, nullptr);
    EXPECT_TRUE(h.destroy()) << "nothing left to destroy";
}

// ---- Settings panel ---------------------------------------------------------------------------
struct ExpectedControl {
    std::string kind, key, label, choices;
    double value;
    float row, column, width;
};

// hostChannelLimit becomes the host's maxAudioChannels; boxes is how many per-channel check boxes
// the panel must then show; stereoColumn is where the stereo box starts.
struct PanelCase {
    const char* name;
    int hostChannelLimit;
    int boxes;
    float stereoColumn;
};
class PluginPanelTest : public PluginContractTest, public ::testing::WithParamInterface<PanelCase> {};

TEST_P(PluginPanelTest, DeclaresAndPlacesItsControls) {
    HostOptions options = defaultOptions();
    options.maxAudioChannels = GetParam().hostChannelLimit;
    Host& h = host(options);
    ASSERT_TRUE(h.create());

    // Video controls sit on row 4 and audio controls on row 5. Along a row, each control starts
    // where the previous one ends: the quality choice spans columns 1.0 to 1.8, where the 0.2-wide
    // fast-start box begins.
    std::vector<ExpectedControl> expected = {
        {"group", "", "Video options", "", 0, 4, 0, 1},
        {"group", "", "Audio options", "", 0, 5, 0, 1},
        {"choice", "lh264quality", "Quality: %s", "Best,Normal,Fast", 1, 4, 1.0f, 0.8f},
        {"check", "lh264faststart", "F", "", 1, 4, 1.8f, 0.2f},
        {"number", "lh264keyframes", "GOP size", "", 15, 4, 2.0f, 0.7f},
        {"number", "lh264vidbitrate", "kBit/s", "", 10000, 4, 2.7f, 0.7f},
        {"choice", "lh264bitratemode", "Bitrate mode: %s", "CBR,VBR", 0, 4, 3.4f, 0.8f},
    };
    // Box k starts at 1.0 + 0.2*(k-1), so box 16 starts at 4.0. Only the first two boxes start
    // checked.
    for (int k = 1; k <= GetParam().boxes; ++k) {
        expected.push_back({"check", "lh264audioChan" + std::to_string(k), std::to_string(k), "",
                            k <= 2 ? 1.0 : 0.0, 5, 1.0f + 0.2f * static_cast<float>(k - 1), 0.2f});
    }
    // The stereo box follows the last channel box. It starts at 1.0 with no boxes, 1.4 with two
    // and 4.2 with sixteen, and the audio bitrate choice starts 0.5 further on.
    const float c = GetParam().stereoColumn;
    expected.push_back({"check", "lh264stereo", "Stereo", "", 0, 5, c, 0.5f});
    expected.push_back({"choice", "lh264audbitrate", "Quality: %s",
                        "64kbps,128kbps,164kbps,192kbps,256kbps,Maximum", 3, 5, c + 0.5f, 0.8f});

    const auto& controls = h.controls();
    // The panel must hold exactly these controls in this order, because the loop compares them by
    // index.
    ASSERT_EQ(controls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("control " + std::to_string(i) + " " + expected[i].key + expected[i].label);
        EXPECT_EQ(controls[i].kind, expected[i].kind);
        EXPECT_EQ(controls[i].key, expected[i].key);
        EXPECT_EQ(controls[i].label, expected[i].label);
        EXPECT_EQ(controls[i].choices, expected[i].choices);
        EXPECT_EQ(controls[i].value, expected[i].value);
        ASSERT_TRUE(controls[i].placed);
        EXPECT_EQ(controls[i].row, expected[i].row);
        // Columns are compared within a tolerance because the expected values are float sums such
        // as 1.0f + 0.2f*3.
        EXPECT_NEAR(controls[i].column, expected[i].column, 1e-5);
        EXPECT_NEAR(controls[i].width, expected[i].width, 1e-6);
        EXPECT_EQ(controls[i].height, 1.0f);
        // Only the fast-start control carries the flag.
        EXPECT_EQ(controls[i].flag, expected[i].key == "lh264faststart");
    }
    const auto* gop = h.control("lh264keyframes");
    EXPECT_EQ(gop->minimum, 1);
    EXPECT_EQ(gop->maximum, 50);
    EXPECT_EQ(gop->step, 1);
    const auto* bitRate = h.control("lh264vidbitrate");
    EXPECT_EQ(bitRate->minimum, 0);
    EXPECT_EQ(bitRate->maximum, 18000);
    EXPECT_EQ(bitRate->step, 1);
}

// A limit above 16 still yields 16 boxes, which is why Twenty expects the same panel as Sixteen.
INSTANTIATE_TEST_SUITE_P(HostChannelLimits, PluginPanelTest,
                         ::testing::Values(PanelCase{"None", 0, 0, 1.0f}, PanelCase{"Two", 2, 2, 1.4f},
                                           PanelCase{"Sixteen", 16, 16, 4.2f},
                                           PanelCase{"Twenty", 20, 16, 4.2f}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- When instances can be created ------------------------------------------------------------
TEST_F(PluginContractTest, MissingFaacLibraryFailsEveryCreate) {
    plugin_test::TempFolder emptyRoot;
    HostOptions options = defaultOptions();
    // The empty temporary folder holds no FAAC library for create to find.
    options.rootFolder = emptyRoot.path() + "/";
    Host& h = host(options);
    EXPECT_FALSE(h.create());
    EXPECT_EQ(h.context().instance, nullptr);
    // The failure is remembered: a host that now points at the library still gets none.
    h.options().rootFolder = plugin_test::rootFolder();
    EXPECT_FALSE(h.create());
    // Each of the two creates logs the same error once.
    EXPECT_EQ(h.logTexts("error"),
              std::vector<std::string>(2, "H.264 Encoder: Failed to load the libfaac library"));
}

TEST_F(PluginContractTest, FaacLibraryWithoutAnEntryPointIsRefusedAndTriedAgain) {
    HostOptions options = defaultOptions();
    // This folder holds a FAAC library built without one of the entry points the plug-in requires.
    options.rootFolder = plugin_test::buildFolder() + "/tests/faac_missing_entry/";
    Host& h = host(options);
    EXPECT_FALSE(h.create());
    EXPECT_EQ(h.logTexts("error"),
              std::vector<std::string>{"H.264 Encoder: Failed to load the libfaac library"});
    h.options().rootFolder = plugin_test::rootFolder();
    // Unlike a missing library, a refused one is not remembered: once the root points at the real
    // library again, create succeeds.
    EXPECT_TRUE(h.create());
}

TEST_F(PluginContractTest, LastDestroyUnloadsFaacAndTheNextCreateLoadsItAgain) {
    Host& h = host();
    // The second context borrows the host's suite getter, so the plug-in can create a second
    // instance directly beside the host's.
    KPL_Context second{};
    second.getSuite = h.context().getSuite;
    ASSERT_TRUE(h.create());
    ASSERT_TRUE(plugin_->call(&second, KPL_ACTION_CREATE, nullptr));
    EXPECT_TRUE(isLoaded(faacPath()));
    ASSERT_TRUE(plugin_->call(&second, KPL_ACTION_DESTROY, nullptr));
    EXPECT_TRUE(isLoaded(faacPath())) << "one instance is still alive";
    ASSERT_TRUE(h.destroy());
    // FAAC is unloaded only when the last live instance is destroyed, and the next create maps it
    // again.
    EXPECT_FALSE(isLoaded(faacPath()));
    ASSERT_TRUE(h.create());
    EXPECT_TRUE(isLoaded(faacPath()));
}

class PluginMissingSuiteTest : public PluginContractTest,
                               public ::testing::WithParamInterface<const char*> {};

TEST_P(PluginMissingSuiteTest, FailsTheCreateAndCountsNothing) {
    HostOptions options = defaultOptions();
    options.missingSuites = {GetParam()};
    Host& h = host(options);
    // With any one suite withheld, create fails without logging, builds no controls and leaves
    // FAAC unloaded.
    EXPECT_FALSE(h.create());
    EXPECT_EQ(h.context().instance, nullptr);
    EXPECT_TRUE(h.controls().empty());
    EXPECT_TRUE(h.log().empty()) << "a missing suite is not reported";
    EXPECT_FALSE(isLoaded(faacPath()));

    // After one good create and destroy, FAAC must be unmapped; a count left over from the failed
    // create would keep it loaded.
    h.options().missingSuites.clear();
    ASSERT_TRUE(h.create());
    ASSERT_TRUE(h.destroy());
    EXPECT_FALSE(isLoaded(faacPath())) << "the failed create left an instance counted";
}

INSTANTIATE_TEST_SUITE_P(Suites, PluginMissingSuiteTest,
                         ::testing::Values("Log", "Ctrl", "MultiProc", "Node", "Image", "ImageConversion",
                                           "OpenGLv1", "SuiteDialog", "Utils"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
