// End-to-end runs of the publisher through publish_host.
#include "publication_run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "path_run.h"

namespace publisher_test {

PublicationRun::PublicationRun(const std::string& settings, const std::string& user,
                               const std::string& password) {
    // The pid and a per-process counter keep namespaces apart across runs in one process and
    // across test processes running at once: the second run in pid 4242 gets "-pr4242-1".
    static std::atomic<int> counter{0};
    ipc_namespace_ = "-pr" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    // The temporary folder must exist before TMPDIR points at it; a failure here is not checked.
    mkdir(temp_folder().c_str(), 0700);
    // The namespace line is appended so the publisher reads the same namespace that publish_host
    // is given with --ns; each temporary stream is flushed and closed at the end of its statement.
    std::ofstream(work_.file("publish.conf")) << settings << "\nipc_namespace = " << ipc_namespace_ << "\n";
    std::ofstream(work_.file("user")) << user << "\n";
    std::ofstream(work_.file("password")) << password << "\n";
}

std::unique_ptr<HostRun> PublicationRun::start(const RenderFolder& folder, bool new_publication,
                                               const std::vector<std::string>& environment) {
    // The log size is remembered per object so finish() returns only the lines this run appended;
    // a missing log counts as 0. start() must come before finish().
    log_before_ = read_all(folder.file("publish.log")).size();
    std::vector<std::string> arguments = {
        "--folder",        folder.path(),          "--user-file", work_.file("user"),
        "--password-file", work_.file("password"), "--ns",        ipc_namespace_};
    if (new_publication) arguments.push_back("--new");
    // TMPDIR sends the programs' temporary files into the private folder; the caller's entries
    // follow and go to env after these.
    std::vector<std::string> variables = {"LUMENRA_PUBLISH_CONFIG=" + work_.file("publish.conf"),
                                          "TMPDIR=" + temp_folder()};
    variables.insert(variables.end(), environment.begin(), environment.end());
    // Every run of this object writes to the same host_output.txt, which the spawn truncates.
    return std::make_unique<HostRun>(arguments, variables, work_.file("host_output.txt"));
}

PublicationResult PublicationRun::finish(HostRun& run, const RenderFolder& folder) {
    int code = run.wait();
    return {code, run.output(), read_all(folder.file("publish.log")).substr(log_before_)};
}

PublicationResult PublicationRun::publish(const RenderFolder& folder, bool new_publication) {
    auto run = start(folder, new_publication);
    return finish(*run, folder);
}

// VmHWM is the process's own high-water mark, so sampling every 10 ms still sees peaks between
// samples, as long as a sample lands before the publisher exits.
int64_t peak_resident_kib_until_end(HostRun& run) {
    int64_t peak = 0;
    while (!run.ended()) {
        pid_t publisher = run.publisher_pid();
        std::ifstream status("/proc/" + std::to_string(publisher) + "/status");
        // A pid of -1 skips the read; /proc/-1/status does not open anyway.
        for (std::string line; publisher > 0 && std::getline(status, line);) {
            // A line "VmHWM:    1234 kB" leaves "    1234 kB" after the prefix; stoll skips the
            // spaces and stops at the blank, giving 1234.
            if (line.rfind("VmHWM:", 0) == 0) peak = std::max<int64_t>(peak, std::stoll(line.substr(6)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return peak;
}

void expect_large_file_streamed(PublicationRun& run, const RenderFolder& folder, const std::string& post_xml,
                                VideoStandIn& peer) {
    // 512 << 20 is 536870912 bytes, 512 MiB.
    constexpr int64_t size = int64_t{512} << 20;
    ASSERT_TRUE(write_sparse_file(folder.file("big.mp4"), size));
    folder.write("post.xml", post_xml);

    auto host = run.start(folder);
    int64_t peak_kib = peak_resident_kib_until_end(*host);
    PublicationResult result = run.finish(*host, folder);
    ASSERT_EQ(result.exit_code, 0) << result.log;
    ASSERT_NE(result.log.find("INFO : Upload OK\n"), std::string::npos) << result.log;
    nlohmann::json upload = peer.state()["uploads"].at(0);
    EXPECT_EQ(upload["size"], size);
    std::string md5sum;
    ASSERT_EQ(peers::run_program({"md5sum", folder.file("big.mp4")}, &md5sum), 0);
    EXPECT_EQ(md5sum.substr(0, 32), upload["md5"]);
    // A peak of 0 means no sample was read, so the memory limit below would prove nothing.
    ASSERT_GT(peak_kib, 0) << "the publisher's memory was never read";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory hides the publisher's; peak " << peak_kib << " KiB";
#endif
    // 64 × 1024 KiB is 64 MiB, an eighth of the file, so the file cannot have been held in memory
    // whole.
    EXPECT_LT(peak_kib, 64 * 1024);
}

std::string last_progress_line(const std::string& output) {
    std::string last;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // rfind at position 0 is a starts-with test; later matches overwrite earlier ones, and the
        // result is empty when there is none.
        if (line.rfind("progress ", 0) == 0) last = line;
    }
    return last;
}

std::vector<std::string> files_holding(const std::vector<std::string>& folders, const std::string& text) {
    std::vector<std::string> holding;
    for (const std::string& folder : folders) {
        std::error_code ignored;
        // With the error_code overloads, a folder that cannot be opened yields no entries instead
        // of throwing.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
            // 16u << 20 is 16 MiB; file_size with an error code returns the largest uintmax_t on
            // failure, so such a file is passed over too.
            if (entry.is_regular_file() && entry.file_size(ignored) <= (16u << 20) &&
                read_all(entry.path()).find(text) != std::string::npos)
                holding.push_back(entry.path());
        }
    }
    return holding;
}

}  // namespace publisher_test
