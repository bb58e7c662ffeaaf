// The picture queue's back-pressure and hand-over between the host's thread and an import
// worker, and the audio queue's copies.
#include "frame_queues.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "host_multiproc.h"
#include "veltcore_testing.h"

namespace {

using namespace std::chrono_literals;
using Outcome = PictureQueue::Outcome;

// Each call allocates a new image; the 48 passed with it to push is what the overflow report later
// shows as Img size.
HostImage picture() {
    return HostImage(mem_alloc_image(6, 2, 4, 0, -1));
}

class PictureQueueTest : public ::testing::Test {
  protected:
    // 31 is the limit the producer is held at; the overflow report shows it as "Img seq max".
    void SetUp() override { queue_.reset(31); }  // a GOP of 15
    // Capture is stopped here as well, so a test that fails between start and stop does not leave
    // it on.
    void TearDown() override { veltcore_testing::stop_capture(); }

    // Queues pictures first .. last - 1 without any consumer; none of them waits.
    void fill(int first, int last) {
        for (int index = first; index < last; ++index) {
            // The index serves as both the frame index and the position.
            ASSERT_EQ(queue_.push(picture(), 48, index, index), Outcome::kQueued);
        }
    }
    void waitForSize(size_t size) {
        while (queue_.size() < size) std::this_thread::sleep_for(1ms);
    }

    EncoderRunState run_;
    PictureQueue queue_{plugin_test::hostMultiProc(), run_};
};

TEST_F(PictureQueueTest, AProducerPastTheLimitWaitsUntilThreeQuartersAreLeftWhenTheEncoderIsQuick) {
    fill(0, 32);
    EXPECT_EQ(queue_.fill(), 32) << "the 32nd picture found 31 counted: no wait";
    std::thread worker([&] {
        // Nine releases take the count from 32 to 23, which is 31 × 0.75 = 23.25 rounded down, the
        // point at which the waiting push goes on.
        waitForSize(33);
        for (int index = 0; index < 9; ++index) queue_.release(index);
    });
    EXPECT_EQ(queue_.push(picture(), 48, 32, 32), Outcome::kQueued);
    worker.join();
    EXPECT_EQ(queue_.fill(), 24) << "waited for 31 x 0.75 = 23 counted, then counted its own";
}

TEST_F(PictureQueueTest, AfterTenStepsTheProducerWaitsOnlyUntilTheLimit) {
    fill(0, 32);
    std::thread worker([&] {
        waitForSize(33);
        // One release after a 100 ms delay is enough: by then the waiting push accepts the limit
        // itself, so 31 counted plus its own picture make 32.
        std::this_thread::sleep_for(100ms);
        queue_.release(0);
    });
    EXPECT_EQ(queue_.push(picture(), 48, 32, 32), Outcome::kQueued);
    worker.join();
    EXPECT_EQ(queue_.fill(), 32);
}

TEST_F(PictureQueueTest, AProducerStillWaitingAfterAThousandStepsReportsTheQueueOnce) {
    fill(0, 32);
    veltcore_testing::start_capture();
    std::thread worker([&] {
        waitForSize(33);
        // About four seconds of 4 ms steps; longer on a busy machine.
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        // The worker holds its release until the first warning is captured, giving up after 60 s
        // so that a missing warning cannot hang the test.
        while (veltcore_testing::captured_texts(QV_MSG_WARN).empty() &&
               std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_for(50ms);
        queue_.release(0);
    });
    EXPECT_EQ(queue_.push(picture(), 48, 32, 32), Outcome::kQueued);
    worker.join();
    const auto warnings = veltcore_testing::captured_texts(QV_MSG_WARN);
    // Eight lines come from one report, so the warning was given once however long the wait
    // lasted; entries 1 and 7 are not checked.
    ASSERT_EQ(warnings.size(), 8u);
    EXPECT_EQ(warnings[0], "H264: Overflowing image queue.. ");
    // The queue holds 33, with the waiting picture counted.
    EXPECT_EQ(warnings[2], "      Queue size: 33");
    EXPECT_EQ(warnings[3], "      Frame no: 32");
    EXPECT_EQ(warnings[4], "      Img size: 48");
    EXPECT_EQ(warnings[5], "      Img seq fill: 32");
    EXPECT_EQ(warnings[6], "      Img seq max: 31");
}

TEST_F(PictureQueueTest, APictureRequestWaitsForThePictureAndEndsOnceClosingBegins) {
    const ImageEntry* taken = nullptr;
    // wait(0) blocks until a picture for index 0 is pushed.
    std::thread worker([&] { taken = queue_.wait(0); });
    std::this_thread::sleep_for(20ms);
    // A position of 7.9 comes back as 7.
    ASSERT_EQ(queue_.push(picture(), 48, 0, 7.9), Outcome::kQueued);
    worker.join();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->frameIndex, 0);
    EXPECT_EQ(taken->position, 7);

    std::thread late([&] { taken = queue_.wait(1); });
    std::this_thread::sleep_for(20ms);
    // stopping is set before wake, so the woken wait sees it and returns nullptr for a picture
    // that never came.
    run_.stopping = true;
    queue_.wake();
    late.join();
    EXPECT_EQ(taken, nullptr);
}

TEST_F(PictureQueueTest, ReturningAPictureTwiceFailsWithItsIndex) {
    fill(0, 1);
    veltcore_testing::start_capture();
    EXPECT_TRUE(queue_.release(0));
    // The second release finds nothing, answers false and warns with the index.
    EXPECT_FALSE(queue_.release(0));
    EXPECT_EQ(veltcore_testing::captured_texts(QV_MSG_WARN),
              std::vector<std::string>{"H264: Failed to release image 0"});
    EXPECT_EQ(queue_.fill(), 0);
}

// A producer held back by a module that has stopped taking pictures is let go: the picture is
// dropped after a normal end (the host sent more frames than it announced) and refused after a
// failure. Pictures arriving later get the same answer at once.
struct EndCase {
    const char* name;
    EncoderRunState::End end;
    Outcome outcome;
};

class EndedEncoderTest : public PictureQueueTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndedEncoderTest, TheWaitEndsWithThePictureDeleted) {
    fill(0, 32);
    std::thread module([&] {
        waitForSize(33);
        // After 100 ms the module ends, and the waiting push must notice this within the 2 s
        // checked below.
        std::this_thread::sleep_for(100ms);
        run_.end = GetParam().end;
        run_.encoderDone = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(queue_.push(picture(), 48, 32, 32), GetParam().outcome);
    module.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // A push after the end gets the same outcome at once, and neither picture is added: size and
    // fill stay at 32.
    EXPECT_EQ(queue_.push(picture(), 48, 33, 33), GetParam().outcome);
    EXPECT_EQ(queue_.size(), 32u);
    EXPECT_EQ(queue_.fill(), 32);
}

INSTANTIATE_TEST_SUITE_P(Ends, EndedEncoderTest,
                         ::testing::Values(EndCase{"Normal", EncoderRunState::kNormalEnd, Outcome::kDropped},
                                           EndCase{"Failed", EncoderRunState::kFailed, Outcome::kRefused}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PictureQueueTest, APictureTheModuleHoldsIsNotTakenBackAfterItsSessionEnded) {
    fill(0, 32);
    std::thread module([&] {
        waitForSize(33);
        // The module takes picture 32 while the producer waits and then fails; push still reports
        // kQueued, and the picture stays in the queue for the module to return.
        ASSERT_NE(queue_.wait(32), nullptr);  // lent out while the producer waits
        run_.end = EncoderRunState::kFailed;
        run_.encoderDone = true;
    });
    EXPECT_EQ(queue_.push(picture(), 48, 32, 32), Outcome::kQueued);
    module.join();
    EXPECT_TRUE(queue_.release(32)) << "still there for the module to return";
}

TEST(AudioQueueTest, KeepsItsOwnCopyOfEachBlockUntilReleased) {
    AudioQueue queue(plugin_test::hostMultiProc());
    std::vector<int16_t> pcm{1, 2, 3, 4};
    // The block for frame 5: 8 bytes holding 2 samples on each of 2 channels.
    ASSERT_TRUE(queue.push(pcm.data(), 8, 5, 2, 2));
    EXPECT_FALSE(queue.push(pcm.data(), 8, 5, 2, 2)) << "one block per frame";
    // A null block is refused.
    EXPECT_FALSE(queue.push(nullptr, 8, 6, 2, 2));
    // Changing the caller's buffer after the push leaves the queued copy at 1.
    pcm[0] = 99;
    const AudioEntry* block = queue.find(5);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<const int16_t*>(block->pcm.get())[0], 1);
    EXPECT_EQ(block->samples, 2);
    EXPECT_EQ(block->channels, 2);
    EXPECT_EQ(queue.find(6), nullptr);
    EXPECT_TRUE(queue.release(5));
    // A released block is gone, so a second release fails.
    EXPECT_FALSE(queue.release(5));
}

}  // namespace
