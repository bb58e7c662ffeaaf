// Every GPU that nvcc builds for finds machine code it runs as it is in the nvcc-built library, so
// that no GPU compiles the kernels when the library loads; PTX is there for GPUs still to come.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../../peers/media/command_output.h"
#include "fat_binary.h"

namespace {

// GPUs that never load an x86-64 library: Jetson Thor (sm_110) is an Arm system on a chip.
const std::set<unsigned int> arm_only_gpus = {110};

// `nvcc --list-gpu-code`: sm_75, sm_80, ..., as 10 x major + minor.
std::vector<unsigned int> gpus_nvcc_builds_for() {
    const media_peer::CommandResult listed =
        media_peer::runCommandWithStatus("'" CUDA_COMPILER "' --list-gpu-code");
    std::vector<unsigned int> gpus;
    std::istringstream lines(listed.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("sm_", 0) == 0) gpus.push_back(static_cast<unsigned int>(std::stoul(line.substr(3))));
    }
    return gpus;
}

// A GPU runs machine code built for its own major version and a minor version not above its own.
bool runs_as_it_is(const fat_binary& images, unsigned int gpu) {
    for (const auto& image : images) {
        if (image.machine_code && image.architecture / 10 == gpu / 10 && image.architecture % 10 <= gpu % 10)
            return true;
    }
    return false;
}

std::string listing(const fat_binary& images) {
    std::string text;
    for (const auto& image : images)
        text += (image.machine_code ? " sm_" : " compute_") + std::to_string(image.architecture);
    return text;
}

TEST(MachineCode, EveryGpuThatNvccBuildsForRunsTheKernelsWithoutCompilingThem) {
    const std::vector<unsigned int> gpus = gpus_nvcc_builds_for();
    ASSERT_FALSE(gpus.empty()) << CUDA_COMPILER " --list-gpu-code named no GPU";
    std::vector<fat_binary> binaries;
    std::string error;
    ASSERT_TRUE(read_fat_binaries(VELTCUDA_LIBRARY, binaries, error)) << error;
    ASSERT_EQ(binaries.size(), 2u) << "one fat binary for each kernel unit";

    for (const fat_binary& images : binaries) {
        SCOPED_TRACE("fat binary of" + listing(images));
        for (const unsigned int gpu : gpus) {
            if (arm_only_gpus.count(gpu)) continue;
            EXPECT_TRUE(runs_as_it_is(images, gpu)) << "sm_" << gpu << " would compile PTX";
        }
        bool ptx = false;
        for (const auto& image : images) ptx = ptx || !image.machine_code;
        EXPECT_TRUE(ptx) << "no PTX for later GPUs";
    }
}

}  // namespace
