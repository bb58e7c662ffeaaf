// Runs publisher code inside a test: the log goes to publish.log of a render folder, and
// progress goes into a shared block that the test reads as the host would.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "program/host_shared_block.h"
#include "program/publish_log.h"
#include "publish_host.h"

namespace publisher_test {

class PublisherHarness {
  public:
    explicit PublisherHarness(const std::string& render_folder)
        : log_path_(render_folder + "/publish.log"),
          ipc_namespace_(unique_namespace()),
          host_(create_host()) {
        EXPECT_NE(create_publish_shmem(ipc_namespace_), nullptr);
        EXPECT_TRUE(shmem_map());
        log_init(std::fopen(log_path_.c_str(), "a"));
    }
    ~PublisherHarness() {
        log_close();
        destroy_publish_shmem();
    }
    PublisherHarness(const PublisherHarness&) = delete;
    PublisherHarness& operator=(const PublisherHarness&) = delete;

    // The last progress record, as the host reads it.
    std::optional<publish_host::ProgressRecord> progress() const {
        return host_ ? host_->read_progress() : std::nullopt;
    }
    // What was logged so far.
    std::string log() const {
        std::fflush(nullptr);
        std::ifstream input(log_path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(input), {});
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }

  private:
    static std::string unique_namespace() {
        static std::atomic<int> counter{0};
        return "-pht" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    }
    std::optional<publish_host::HostBlock> create_host() const {
        std::string error;
        auto host = publish_host::HostBlock::create(ipc_namespace_, sizeof(PublishCommand), error);
        EXPECT_TRUE(host.has_value()) << error;
        return host;
    }

    std::string log_path_;
    std::string ipc_namespace_;
    std::optional<publish_host::HostBlock> host_;
};

}  // namespace publisher_test
