// Upload throughput of the block upload (AzurePublishAPI::UploadFile: 1 MiB Put Blocks and a
// Put Block List) compared with a single Put Blob of the same file by the curl tool, both to
// the same Azurite started for this run. Prints both throughputs and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "azure_blob_list.h"
#include "azure_publish_api.h"
#include "blob_peers.h"
#include "parameter_list.h"

namespace {

constexpr double MiB = 1048576.0;

void usage() {
    std::printf(
        "usage: azure_upload_bench [--size-mib N] [--runs N]\n"
        "  Starts Azurite (from $LUMENRA_NPM_PREFIX, as setup/run installs it), writes a file of N MiB\n"
        "  (default 256) and uploads it N times (default 3) each way: through the publisher's block\n"
        "  upload and as one Put Blob with `curl -T`. Prints the median throughput of each way in\n"
        "  MiB/s and the ratio block upload / single Put Blob.\n");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Size of the blob as the service lists it; -1 when it is not listed.
int64_t listed_size(AzurePublishAPI& api, const std::string& name) {
    AzBlobList list;
    if (!api.ListBlobs(list, "bench")) return -1;
    for (uint32_t i = 0; i < list.blobs.count; ++i) {
        if (list.blobs.items[i].name && name == list.blobs.items[i].name) return list.blobs.items[i].size;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    long size_mib = 256;
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--size-mib") == 0 && i + 1 < argc) {
            size_mib = std::atol(argv[++i]);
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else {
            usage();
            return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
        }
    }
    if (size_mib <= 0 || runs <= 0) {
        usage();
        return 2;
    }

    std::string error;
    auto azurite = blob_peers::Azurite::start(error);
    if (!azurite) {
        std::fprintf(stderr, "azure_upload_bench: %s\n", error.c_str());
        return 1;
    }
    const std::string sas_url = azurite->create_container("bench", error);
    if (sas_url.empty()) {
        std::fprintf(stderr, "azure_upload_bench: creating the container failed: %s\n", error.c_str());
        return 1;
    }
    AzurePublishAPI api(blob_peers::as_handed_over(sas_url));

    peers::TempFolder folder;
    const std::string path = folder.file("upload.bin");
    const int64_t size = static_cast<int64_t>(size_mib) * 1048576;
    {
        std::ofstream out(path, std::ios::binary);
        for (long mib = 0; mib < size_mib; ++mib)
            out << blob_peers::patterned_bytes(1048576, static_cast<unsigned>(mib));
    }

    const size_t question = sas_url.find('?');
    const std::string put_blob_url =
        sas_url.substr(0, question) + "/bench/put.bin" + sas_url.substr(question);
    std::vector<double> block_rates, single_rates;
    for (int run = 0; run < runs; ++run) {
        VParameterList metadata;
        metadata.Add("pubid", "bench");
        auto start = std::chrono::steady_clock::now();
        if (!api.UploadFile(path, "bench/blocks.bin", metadata)) {
            std::fprintf(stderr, "azure_upload_bench: block upload failed: %s %s %s\n",
                         api.error.code.c_str(), api.error.message.c_str(), api.error.explanation.c_str());
            return 1;
        }
        block_rates.push_back(static_cast<double>(size) / MiB / seconds_since(start));

        std::string status;
        start = std::chrono::steady_clock::now();
        const int curl_exit =
            peers::run_program({"curl", "-sS", "-o", "/dev/null", "-w", "%{http_code}", "-T", path, "-H",
                                "x-ms-blob-type: BlockBlob", "-H", "x-ms-version: 2019-12-12", put_blob_url},
                               &status);
        const double single_seconds = seconds_since(start);
        if (curl_exit != 0 || status != "201") {
            std::fprintf(stderr, "azure_upload_bench: curl -T failed (exit %d): %s\n", curl_exit,
                         status.c_str());
            return 1;
        }
        single_rates.push_back(static_cast<double>(size) / MiB / single_seconds);

        if (listed_size(api, "bench/blocks.bin") != size || listed_size(api, "bench/put.bin") != size) {
            std::fprintf(stderr, "azure_upload_bench: a stored blob does not have the file's size\n");
            return 1;
        }
        api.DeleteBlob("bench/blocks.bin", "");
        api.DeleteBlob("bench/put.bin", "");
    }

    const double block_rate = median(block_rates);
    const double single_rate = median(single_rates);
    std::printf("file: %ld MiB, %d runs each way, medians, same Azurite\n", size_mib, runs);
    std::printf("block upload (Put Block x %lld + Put Block List): %8.1f MiB/s\n",
                static_cast<long long>((size + 1048575) / 1048576), block_rate);
    std::printf("single Put Blob (curl -T):                        %8.1f MiB/s\n", single_rate);
    std::printf("ratio block upload / single Put Blob:             %8.2f\n", block_rate / single_rate);
    return 0;
}
