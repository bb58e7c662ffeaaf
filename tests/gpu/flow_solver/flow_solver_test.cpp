// The optical-flow steps chained coarse to fine (tools/flow_solver) recover known motions of a
// synthetic texture.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "cuda_cpu_testing.h"
#include "flow_frames.h"
#include "horn_schunck.h"

namespace {

namespace stand_in = cuda_cpu::testing;

// Where the flow points out of the frame the warp reads mirrored pixels; through the smoothness
// that disturbs the flow up to about this far from the border.
constexpr int margin = 16;

class HornSchunckSolver : public ::testing::Test {
  protected:
    void SetUp() override { stand_in::reset(); }
    void TearDown() override { stand_in::reset(); }

    // The check uses EXPECT because gtest's ASSERT cannot be used in a function that returns a
    // value. A failed solve still returns its flow, so the callers' checks report too.
    flow_field solve(const float_plane& first, const float_plane& second,
                     const flow_settings& settings = flow_settings{}) {
        flow_field flow;
        std::string error;
        EXPECT_TRUE(horn_schunck_flow(first, second, settings, flow, error)) << error;
        return flow;
    }
};

TEST_F(HornSchunckSolver, RecoversASubPixelShift) {
    const int width = 100, height = 75;
    // Moving from the still frame to the shifted one should give flow (+2.3, +1.1) everywhere.
    // Only pixels at least `margin` from each border are checked.
    const flow_field flow = solve(still_frame(width, height), shifted_frame(width, height, 2.3, 1.1));
    double worst = 0.0;
    for (int y = margin; y < height - margin; ++y) {
        for (int x = margin; x < width - margin; ++x) {
            ASSERT_NEAR(flow.u.at(x, y), 2.3, 0.1) << "u at " << x << ", " << y;
            ASSERT_NEAR(flow.v.at(x, y), 1.1, 0.1) << "v at " << x << ", " << y;
            // The worst absolute error over both components is stored in the test report, so the
            // margin under the 0.1 tolerance can be followed.
            worst = std::max({worst, std::fabs(flow.u.at(x, y) - 2.3), std::fabs(flow.v.at(x, y) - 1.1)});
        }
    }
    RecordProperty("worst_interior_error", std::to_string(worst));
}

TEST_F(HornSchunckSolver, RecoversTheShiftBackwards) {
    const int width = 96, height = 72;
    // With the frames swapped, the expected flow is the negated shift.
    const flow_field flow = solve(shifted_frame(width, height, 2.3, 1.1), still_frame(width, height));
    for (int y = margin; y < height - margin; ++y) {
        for (int x = margin; x < width - margin; ++x) {
            ASSERT_NEAR(flow.u.at(x, y), -2.3, 0.1) << "u at " << x << ", " << y;
            ASSERT_NEAR(flow.v.at(x, y), -1.1, 0.1) << "v at " << x << ", " << y;
        }
    }
}

TEST_F(HornSchunckSolver, FollowsARotationInEveryDirection) {
    const int width = 96, height = 80;
    // A 4° turn about the frame centre moves a pixel at radius r by about 0.07 r, so only points
    // within about 7 pixels of the centre fall under the 0.5-pixel speed cut.
    const rotation turn{4.0 * M_PI / 180.0, (width - 1) / 2.0, (height - 1) / 2.0};
    const flow_field flow = solve(still_frame(width, height), rotated_frame(width, height, turn));
    // Near the centre the motion is too slow for a direction; everywhere else it must point
    // the way the texture turned.
    int checked = 0;
    for (int y = margin; y < height - margin; ++y) {
        for (int x = margin; x < width - margin; ++x) {
            const auto [to_x, to_y] = turn.carry(x, y);
            const double true_u = to_x - x, true_v = to_y - y;
            const double true_speed = std::hypot(true_u, true_v);
            if (true_speed < 0.5) continue;
            const double u = flow.u.at(x, y), v = flow.v.at(x, y);
            // The cosine of the angle between the found and the true vector is used; it must
            // exceed cos 15° ≈ 0.966.
            const double cosine = (u * true_u + v * true_v) / (std::hypot(u, v) * true_speed);
            ASSERT_GT(cosine, std::cos(15.0 * M_PI / 180.0))
                << "at " << x << ", " << y << ": (" << u << ", " << v << ") for (" << true_u << ", " << true_v
                << ")";
            ++checked;
        }
    }
    // The interior is 64 × 48 = 3072 pixels, so more than 1536 must be checked; this stops the
    // speed cut from skipping most of the test.
    EXPECT_GT(checked, (width - 2 * margin) * (height - 2 * margin) / 2);
}

TEST_F(HornSchunckSolver, StillFramesHaveNoFlow) {
    const float_plane frame = still_frame(40, 30);
    const flow_field flow = solve(frame, frame);
    // Unlike the moving cases, still frames are checked over the whole frame, border included, to
    // within 1e-3.
    for (size_t i = 0; i < flow.u.values.size(); ++i) {
        ASSERT_NEAR(flow.u.values[i], 0.0f, 1e-3) << i;
        ASSERT_NEAR(flow.v.values[i], 0.0f, 1e-3) << i;
    }
}

struct refused_case {
    const char* name;
    friend void PrintTo(const refused_case& c, std::ostream* out) { *out << c.name; }
    int first_width, second_width;
    flow_settings settings;
    const char* error;
};

class HornSchunckRefusal : public HornSchunckSolver, public ::testing::WithParamInterface<refused_case> {};

TEST_P(HornSchunckRefusal, NamesTheProblem) {
    const refused_case& c = GetParam();
    flow_field flow;
    std::string error;
    EXPECT_FALSE(horn_schunck_flow(still_frame(c.first_width, 20), still_frame(c.second_width, 20),
                                   c.settings, flow, error));
    EXPECT_EQ(error, c.error);
    // No launches must run, so every refusal has to happen before the first kernel launch.
    EXPECT_EQ(stand_in::launches_run(), 0u);
}

flow_settings with_alpha(float alpha) {
    flow_settings settings;
    settings.alpha = alpha;
    return settings;
}

flow_settings with_iterations(int iterations) {
    flow_settings settings;
    settings.iterations = iterations;
    return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HornSchunckRefusal,
    ::testing::Values(refused_case{"different_sizes", 20, 21, {}, "the frames differ in size"},
                      refused_case{"empty_frames", 0, 0, {}, "the frames are empty"},
                      refused_case{"zero_alpha", 20, 20, with_alpha(0.0f), "alpha must be positive"},
                      refused_case{"alpha_not_a_number", 20, 20, with_alpha(NAN), "alpha must be positive"},
                      refused_case{"no_iterations", 20, 20, with_iterations(0),
                                   "at least one iteration per warp is needed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HornSchunckSolver, ReportsAFailedStep) {
    // Only the third kernel launch fails, so the solver must pass on an error that comes after
    // earlier steps have succeeded.
    stand_in::fail_launch(3);
    flow_field flow;
    std::string error;
    const float_plane frame = still_frame(40, 30);
    EXPECT_FALSE(horn_schunck_flow(frame, frame, flow_settings{}, flow, error));
    // The message is the runtime's error text for cudaErrorLaunchFailure.
    EXPECT_EQ(error, cudaGetErrorString(cudaErrorLaunchFailure));
}

}  // namespace
