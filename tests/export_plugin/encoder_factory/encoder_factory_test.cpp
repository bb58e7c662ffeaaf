// The factory hands out two loaded copies of the module, each a separate encoder.
#include "encoder_factory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "module_client.h"
#include "session_helpers.h"
#include "stream_checks.h"
#include "veltservices.h"

using namespace module_test;
namespace fs = std::filesystem;

namespace {

// Each test gets its own TMPDIR, so the per-user folder and the slot copies are its own. Tests run
// one per process (CTest), so each creates the process's factory afresh.
class EncoderFactory : public ::testing::Test {
  protected:
    // TMPDIR must be set before the temporary path is read and before the factory is first
    // created, so that both the folder this fixture checks and the folder the factory copies into
    // lie inside this test's own folder.
    void SetUp() override {
        ASSERT_FALSE(tmpdir.path().empty());
        setenv("TMPDIR", tmpdir.path().c_str(), 1);
        char folder[260];
        ASSERT_GT(qvrv_get_temp_path(folder, sizeof folder), 0);
        copies = folder;
    }
    // For example, slot 1 gives copies + "QvH2641.cod".
    std::string copy(int slot) const { return copies + "QvH264" + std::to_string(slot) + ".cod"; }

    TempFolder tmpdir;
    std::string copies;  // the per-user temporary folder, ending in "/"
};

// Each MODULE_EXPORT entry in MODULE_EXPORTS copies one entry-point pointer from the slot into the
// ModuleApi, so the session helpers call that slot's own loaded copy. The macro is undefined right
// after so it cannot leak into later code.
ModuleApi api_of(const EncoderSlot& slot) {
    ModuleApi api;
#define MODULE_EXPORT(name) api.name = slot.name;
    MODULE_EXPORTS
#undef MODULE_EXPORT
    return api;
}

// The stale file is written before instance() runs. Because each test has its own process, this
// call is the factory's first creation.
TEST_F(EncoderFactory, StaleCopiesAreDeletedWhenTheFactoryIsCreated) {
    std::ofstream(copy(1)) << "left behind by a crashed process";
    LH264encoderFactory::instance();
    EXPECT_FALSE(fs::exists(copy(1)));
}

// Slots are handed out in order, and each acquire copies the module for its slot only. Releasing a
// slot deletes its copy and clears its handle. Acquiring again returns the same slot object and
// copies the module afresh. Releasing nullptr must leave the other slots untouched.
TEST_F(EncoderFactory, TwoSlotsInOrderAndNoThird) {
    LH264encoderFactory* factory = LH264encoderFactory::instance();
    EXPECT_EQ(factory, LH264encoderFactory::instance());
    LH264encoderReg* first = factory->acquire();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(fs::exists(copy(0)));
    EXPECT_FALSE(fs::exists(copy(1)));
    EXPECT_NE(first->slot()->avc_e_is_SD, nullptr);
    EXPECT_EQ(first->slot()->avc_e_is_SD(960, 640), 1);

    LH264encoderReg* second = factory->acquire();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(fs::exists(copy(1)));
    EXPECT_NE(second->slot(), first->slot());
    EXPECT_NE(second->slot()->handle, first->slot()->handle);
    EXPECT_EQ(factory->acquire(), nullptr);

    EncoderSlot* slot0 = first->slot();
    factory->release(first);
    EXPECT_FALSE(fs::exists(copy(0)));
    EXPECT_EQ(slot0->handle, nullptr);
    LH264encoderReg* again = factory->acquire();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->slot(), slot0);
    EXPECT_TRUE(fs::exists(copy(0)));

    factory->release(again);
    factory->release(second);
    factory->release(nullptr);
    EXPECT_FALSE(fs::exists(copy(0)));
    EXPECT_FALSE(fs::exists(copy(1)));
}

// The 20 ms pause means that rewriting the copy would change its last-write time, so an unchanged
// stamp shows that acquire loaded the existing file as it was.
TEST_F(EncoderFactory, AnExistingCopyIsReused) {
    LH264encoderFactory* factory = LH264encoderFactory::instance();
    fs::copy_file(shipped_module(), copy(0));
    const auto stamp = fs::last_write_time(copy(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    LH264encoderReg* reg = factory->acquire();
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(fs::last_write_time(copy(0)), stamp);
    factory->release(reg);
}

// The copy under slot 0's name is a module that lacks an entry point. Acquire must refuse it and
// delete it rather than leave it to be reused.
TEST_F(EncoderFactory, ACopyLackingAnEntryPointIsUnloadedAndDeleted) {
    LH264encoderFactory* factory = LH264encoderFactory::instance();
    fs::copy_file(MISSING_ENTRY_MODULE, copy(0));
    EXPECT_EQ(factory->acquire(), nullptr);
    EXPECT_FALSE(fs::exists(copy(0)));
    // The next acquire copies the shipped module afresh.
    LH264encoderReg* reg = factory->acquire();
    ASSERT_NE(reg, nullptr);
    factory->release(reg);
}

// The two slots get different sizes and frame rates, so a stream that picked up the other
// session's settings would fail its own width, height or time_scale check.
TEST_F(EncoderFactory, TwoCopiesEncodeTwoStreamsAtTheSameTime) {
    LH264encoderFactory* factory = LH264encoderFactory::instance();
    LH264encoderReg* regs[2] = {factory->acquire(), factory->acquire()};
    ASSERT_NE(regs[0], nullptr);
    ASSERT_NE(regs[1], nullptr);
    const ModuleApi apis[2] = {api_of(*regs[0]->slot()), api_of(*regs[1]->slot())};
    const int widths[2] = {320, 352}, heights[2] = {240, 288};
    TempFolder folders[2];
    Source sources[2];
    std::unique_ptr<EncodeClient> clients[2];
    std::unique_ptr<avc_e_param> params[2];
    for (int i = 0; i < 2; ++i) {
        sources[i] = make_source(folders[i], widths[i], heights[i], 40, "v210");
        ASSERT_EQ(sources[i].pictures.size(), 40u);
        clients[i] = std::make_unique<EncodeClient>(apis[i]);
        clients[i]->pictures = sources[i].pictures;
        params[i] = client_record(apis[i], sources[i], i == 0 ? AVC_E_FPS_25P : AVC_E_FPS_29_970P, AVC_E_INPUT_V210);
    }
    std::string refused[2];
    // One session runs on a second thread while the other runs on this one. The join comes before
    // any result is read, because the thread writes refused[1] and clients[1].
    std::thread second([&] { refused[1] = run_session(apis[1], *clients[1], *params[1]); });
    refused[0] = run_session(apis[0], *clients[0], *params[0]);
    second.join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(refused[i], "");
        EXPECT_EQ(clients[i]->leaves, 1);
        EXPECT_EQ(clients[i]->leave_info.reason, AVC_E_STOPPED_NORMAL_END);
        ASSERT_EQ(clients[i]->units.size(), 40u);
        const std::string path = folders[i].path() + "/out.h264";
        write_file(path, clients[i]->stream());
        const std::string probed = probe_stream(path, "width,height");
        EXPECT_NE(probed.find("width=" + std::to_string(widths[i])), std::string::npos) << probed;
        EXPECT_NE(probed.find("height=" + std::to_string(heights[i])), std::string::npos) << probed;
        // Each stream's expected time_scale follows its own rate: 50000 for slot 0 at 25p and
        // 60000 for slot 1 at 29.97p.
        EXPECT_EQ(traced_header(path, "time_scale"), i == 0 ? 50000 : 60000);
        const Psnr psnr = psnr_against(path, sources[i].planar_path, widths[i], heights[i]);
        EXPECT_GE(psnr.y, 40.0);
        EXPECT_GE(psnr.u, 35.0);
        EXPECT_GE(psnr.v, 35.0);
    }
    factory->release(regs[0]);
    factory->release(regs[1]);
}

}  // namespace
