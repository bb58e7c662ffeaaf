// Upload speed of the publisher against curl and rclone, into the same Azurite container with
// the same SAS, over HTTP and over HTTPS (Azurite with a throw-away authority):
//   single  one file through the block upload (1 MiB Put Blocks and a Put Block List, in this
//           process) against one Put Blob of it with `curl -T`, and the same Put Blocks sent
//           one after another by curl (what the block protocol itself costs);
//   folder  1000 files of 8 KiB and one of 64 MiB published by LumenraPublish (run by
//           publish_host, logging in at the web-service stand-in) against `rclone copy` of the
//           same files with --transfers 1 and with rclone's default;
//   many    10,000 files of 1 KiB the same way, then an unchanged republication of them.
// Every measured upload of a folder gets an Azurite of its own (Azurite slows down as it holds
// more blobs). Prints medians, ratios and the goals they are held against.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "blob_peers.h"
#include "http/parameter_list.h"
#include "option_values.h"
#include "upload_site.h"

namespace {

using upload_bench::UploadSite;

// Divisor that turns byte counts into MiB for every rate; for example, 268435456 bytes in 2.0 s
// gives 268435456 / 1048576 / 2 = 128 MiB/s.
constexpr double MiB = 1048576.0;
// After "Ready" the publisher waits this long before it ends (a fixed part of every run).
constexpr double publisher_pause_seconds = 2.0;

// Every scheme and every benchmark is on by default; --scheme and --only only switch flags off,
// and the numbers keep these defaults unless given.
struct Options {
    int runs = 3;
    long size_mib = 256;
    int small_files = 1000;
    int many_files = 10000;
    bool http = true;
    bool https = true;
    bool single = true;
    bool folder = true;
    bool many = true;
};

// Name that the option_values helpers put in front of their messages about refused or unknown
// options.
constexpr const char* program = "azure_upload_bench";

// Passed to read_command_line as its help callback, so the usage text comes from this one place.
void print_help() {
    std::printf(
        "usage: azure_upload_bench [--runs N] [--scheme http|https|both] [--only single|folder|many]\n"
        "                          [--size-mib N] [--small-files N] [--many-files N]\n"
        "  Starts Azurite (from $LUMENRA_NPM_PREFIX, as setup/run installs it) over HTTP and over HTTPS\n"
        "  (a throw-away authority) and compares, into the same container with the same SAS:\n"
        "  single  a file of --size-mib MiB (default 256): the publisher's block upload against one\n"
        "          Put Blob with `curl -T` (goal: ratio >= 0.90), and the same 1 MiB Put Blocks sent\n"
        "          one after another by curl over one connection\n"
        "  folder  --small-files files of 8 KiB (default 1000) and one of 64 MiB: LumenraPublish\n"
        "          against `rclone copy --transfers 1` (goal: ratio <= 1.00) and rclone's default\n"
        "  many    --many-files files of 1 KiB (default 10000): LumenraPublish against `rclone copy\n"
        "          --transfers 1` (goal: ratio <= 2.00), then an unchanged republication (goal: 0\n"
        "          bytes uploaded, under 3 s beyond the listing and the publisher's 2 s pause)\n"
        "  Each comparison runs --runs times (default 3), the ways taking turns, each upload of a folder\n"
        "  into an Azurite of its own (it slows down as it holds more blobs); medians are printed.\n"
        "  LumenraPublish times leave out the 2 s the publisher waits after \"Ready\".\n"
        "  Needs LumenraPublish and publish_host beside this program, rclone and curl on PATH.\n"
        "  --runs takes 1 to 1000; --size-mib 1 to 50000, as a blob takes at most 50,000 blocks (here\n"
        "  of 1 MiB); --small-files and --many-files 1 to 1000000.\n");
}

// Reads the value of `option` into the options; false after the line that refuses it.
bool take_value(Options& options, const std::string& option, const char* value) {
    // Called once per option that takes a value, with the options bound in by parse; a false
    // return stops the command line from being accepted.
    const std::string text = value;
    if (option == "--scheme") {
        if (text != "http" && text != "https" && text != "both")
            return option_values::refuse_value(program, option, "http, https or both", text);
        // "both" leaves both flags true, "http" turns only https off and "https" turns only http
        // off.
        options.http = text != "https";
        options.https = text != "http";
    } else if (option == "--only") {
        if (text != "single" && text != "folder" && text != "many")
            return option_values::refuse_value(program, option, "single, folder or many", text);
        // Exactly one benchmark stays on; if --only is given twice, only the last one counts,
        // because each call rewrites all three flags.
        options.single = text == "single";
        options.folder = text == "folder";
        options.many = text == "many";
    } else if (option == "--runs" || option == "--size-mib" || option == "--small-files" ||
               option == "--many-files") {
        // Upper bound for each numeric option; the lower bound is 1 for all of them. A --size-mib
        // of 50000 means 50,000 blocks of 1 MiB, the most a blob takes.
        const long long highest = option == "--runs" ? 1000 : option == "--size-mib" ? 50000 : 1000000;
        const auto number = option_values::whole_number_option(program, option, text, 1, highest);
        if (!number) return false;
        if (option == "--size-mib") {
            options.size_mib = static_cast<long>(*number);
        } else {
            (option == "--runs"          ? options.runs
             : option == "--small-files" ? options.small_files
                                         : options.many_files) = static_cast<int>(*number);
        }
    } else {
        // Reached only for an option that read_command_line handed over but that none of the
        // branches above handles; its result becomes the return value.
        return option_values::unhandled_option(program, option);
    }
    return true;
}

// True only when read_command_line yields a value. bind_front with std::ref makes take_value write
// into the caller's options, not into a copy.
bool parse(int argc, char** argv, Options& options) {
    return option_values::read_command_line(program, argc, argv,
                                            {.with_value = {"--runs", "--size-mib", "--small-files",
                                                            "--many-files", "--scheme", "--only"}},
                                            print_help, std::bind_front(take_value, std::ref(options)))
        .has_value();
}

// Takes its argument by value because it sorts it. With an even count it averages the two middle
// values: {3,1,2,4} sorts to 1,2,3,4, middle is 2, giving (2+3)/2 = 2.5. Callers always pass runs
// values, which is at least 1 by the option bounds.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// First three fields of /proc/loadavg, printed at the start and end so that a busy machine can be
// seen behind slow medians.
std::string load_average() {
    std::ifstream input("/proc/loadavg");
    std::string one, five, fifteen;
    input >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Directory of the running executable, used as bin_dir to find publish_host. readlink does not add
// a terminator, so the length it returns bounds the string. If readlink fails, self is "." and,
// with no slash, substr returns "." whole.
std::string own_folder() {
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string self = length > 0 ? std::string(path, static_cast<size_t>(length)) : ".";
    return self.substr(0, self.rfind('/'));
}

// Truncates, so a file left by an earlier run with the same name is overwritten rather than
// appended to.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// publish_host is given each benchmark folder and reads this file from it. rclone excludes
// post.xml, and the byte counts checked below never include it.
void write_post_xml(const std::string& folder) {
    write_file(folder + "/post.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<publish publishto=\"lumenraweb\">"
               "<title><![CDATA[Upload benchmark]]></title></publish>\n");
}

// Pads the label to 56 columns so the values line up under the plain ratio lines printed with the
// same width.
void goal_line(const char* what, double value, bool met) {
    std::printf("  %-56s %8.2f  %s\n", what, value, met ? "met" : "NOT met");
}

// Exits with status 1, which keeps it apart from the 2 that main returns for a refused command
// line.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "azure_upload_bench: %s\n", text.c_str());
    std::exit(1);
}

// A fresh Azurite and web-service stand-in for one measured upload: Azurite slows down as it
// holds more blobs, so no way may find what an earlier one left.
class Sites {
  public:
    // Holds only the scheme and the program folder; all real state lives in the UploadSite that
    // each fresh() call starts.
    Sites(bool https, std::string bin_dir) : https_(https), bin_dir_(std::move(bin_dir)) {}
    // Never returns null: a site that fails to start ends the process through fail.
    std::unique_ptr<UploadSite> fresh() const {
        std::string error;
        auto site = UploadSite::start(https_, bin_dir_, error);
        if (!site) fail(std::string(https_ ? "HTTPS" : "HTTP") + " site did not start: " + error);
        return site;
    }

  private:
    bool https_;
    std::string bin_dir_;
};

// Checks that the upload stored every file of the folder under the prefix.
void check_stored(UploadSite& site, const std::string& prefix, const char* who, int64_t files,
                  int64_t bytes) {
    // stored_count returns -1 when the listing fails, which can never equal files, so a failed
    // listing also ends in fail.
    int64_t stored_bytes = 0;
    const int64_t stored = site.stored_count(prefix, &stored_bytes);
    if (stored != files || stored_bytes != bytes) {
        fail(std::string(who) + " stored " + std::to_string(stored) + " files of " +
             std::to_string(stored_bytes) + " bytes under " + prefix + ", not " + std::to_string(files) +
             " of " + std::to_string(bytes));
    }
}

// A publication of the folder and the two rclone copies, `runs` times in turn, each into a
// fresh site; checks that each stored every file. Medians in seconds; LumenraPublish without
// its pause. `published` receives the site of the last publication, with the folder stored
// under "lumenra/<name>".
struct FolderTimes {
    // Medians in seconds; publisher already has publisher_pause_seconds taken off.
    double publisher = 0;
    double rclone_one = 0;
    double rclone_default = 0;
};
// Each run starts three fresh sites in turn: one for the publication, one for rclone with
// --transfers 1 and one for rclone's default. Only the median of each list is returned.
FolderTimes compare_with_rclone(const Sites& sites, const std::string& folder, const std::string& name,
                                int runs, int64_t files, int64_t bytes,
                                std::unique_ptr<UploadSite>* published = nullptr) {
    std::vector<double> publisher, rclone_one, rclone_default;
    const std::string lumenra_prefix = "lumenra/" + name;
    for (int run = 0; run < runs; ++run) {
        std::unique_ptr<UploadSite> site = sites.fresh();
        // true asks publish_host for a new publication, because each fresh site holds nothing yet.
        const upload_bench::PublishRun publication = site->publish(folder, lumenra_prefix, true);
        if (!publication.ok) fail(publication.failure);
        check_stored(*site, lumenra_prefix, "LumenraPublish", files, bytes);
        // The pause is a fixed 2 s after "Ready" and is no part of the upload, so it is taken off
        // each sample.
        publisher.push_back(publication.seconds - publisher_pause_seconds);
        // Each run replaces the handed-over site, so after the loop the caller holds the site of
        // the last run's publication; the earlier ones are destroyed here.
        if (published) *published = std::move(site);

        // 0 leaves rclone at its own default; the conditional below files 1 under rclone_one and 0
        // under rclone_default.
        for (int transfers : {1, 0}) {
            site = sites.fresh();
            const upload_bench::ProgramRun copy = site->rclone_copy(folder, "rclone/" + name, transfers);
            if (!copy.ok) fail(copy.failure);
            check_stored(*site, "rclone/" + name, "rclone", files, bytes);
            (transfers ? rclone_one : rclone_default).push_back(copy.seconds);
        }
    }
    return {median(publisher), median(rclone_one), median(rclone_default)};
}

void print_folder_times(const FolderTimes& times) {
    std::printf("  LumenraPublish (without its 2 s pause)       %8.2f s\n", times.publisher);
    std::printf("  rclone copy --transfers 1                    %8.2f s\n", times.rclone_one);
    std::printf("  rclone copy (its default, --transfers 4)     %8.2f s\n", times.rclone_default);
}

// One site serves every run of this benchmark; each run deletes its three blobs, so the next run
// writes into an empty container.
void bench_single_file(const Sites& sites, const Options& options, const peers::TempFolder& work) {
    std::unique_ptr<UploadSite> fresh_site = sites.fresh();
    UploadSite& site = *fresh_site;
    const std::string path = work.file("single.bin");
    // Bytes of the file; for the default 256 MiB this is 268435456.
    const int64_t size = static_cast<int64_t>(options.size_mib) * 1048576;
    // The file, and its mebibytes as block files for curl's Put Blocks.
    std::vector<std::string> blocks;
    {
        // Writes the file one MiB at a time and the same MiB as its own block file, so the block
        // files taken in order hold exactly the file's bytes.
        std::ofstream out(path, std::ios::binary);
        for (long mib = 0; mib < options.size_mib; ++mib) {
            const std::string bytes = blob_peers::patterned_bytes(1048576, static_cast<unsigned>(mib));
            out << bytes;
            blocks.push_back(work.file("block" + std::to_string(mib) + ".bin"));
            write_file(blocks.back(), bytes);
        }
    }
    std::vector<double> block_rates, single_rates, curl_block_rates;
    for (int run = 0; run < options.runs; ++run) {
        VParameterList metadata;
        metadata.Add("pubid", "bench");
        // The block upload runs in this process, so only UploadFile is timed; curl's times below
        // also include starting curl.
        const auto started = std::chrono::steady_clock::now();
        if (!site.client().UploadFile(path, "single/blocks.bin", metadata)) {
            fail("block upload failed: " + site.client().error.code + " " + site.client().error.message +
                 " " + site.client().error.explanation);
        }
        block_rates.push_back(
            static_cast<double>(size) / MiB /
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        const upload_bench::ProgramRun put = site.curl_put_blob(path, "single/put.bin");
        if (!put.ok) fail(put.failure);
        single_rates.push_back(static_cast<double>(size) / MiB / put.seconds);
        const upload_bench::ProgramRun curl_blocks = site.curl_put_blocks(blocks, "single/curl-blocks.bin", work.path());
        if (!curl_blocks.ok) fail(curl_blocks.failure);
        curl_block_rates.push_back(static_cast<double>(size) / MiB / curl_blocks.seconds);
        // Each of the three blobs must be stored at the file's full size before it is deleted; a
        // short blob ends the benchmark.
        for (const char* name : {"single/blocks.bin", "single/put.bin", "single/curl-blocks.bin"}) {
            if (site.stored_size(name) != size) fail(std::string(name) + " does not have the file's size");
            site.client().DeleteBlob(name, "");
        }
    }
    // The file and its block files are removed, so the temporary folder does not hold twice the
    // file's size through the folder benchmarks.
    std::remove(path.c_str());
    for (const std::string& block : blocks) std::remove(block.c_str());
    const double block_rate = median(block_rates);
    const double single_rate = median(single_rates);
    const double curl_block_rate = median(curl_block_rates);
    std::printf("one file of %ld MiB\n", options.size_mib);
    std::printf("  block upload (%ld Put Block + Put Block List) %8.1f MiB/s\n", options.size_mib, block_rate);
    std::printf("  single Put Blob (curl -T)                    %8.1f MiB/s\n", single_rate);
    std::printf("  the same Put Blocks in turn (curl)           %8.1f MiB/s\n", curl_block_rate);
    // The goal is a block rate of at least 90% of the single Put Blob rate; with 180 and 200 MiB/s
    // the ratio is 0.90, which is met.
    goal_line("ratio block upload / curl -T (goal >= 0.90)", block_rate / single_rate,
              block_rate / single_rate >= 0.9);
    std::printf("  %-56s %8.2f\n", "ratio curl's Put Blocks / curl -T (the protocol's cost)",
                curl_block_rate / single_rate);
    std::printf("  %-56s %8.2f\n", "ratio block upload / curl's Put Blocks", block_rate / curl_block_rate);
}

// Expects small_files + 1 stored blobs (the clips and large.mp4) with bytes = 8192 × small_files +
// 64 MiB; for the default 1000 clips that is 8192000 + 67108864 = 75300864.
void bench_folder(const Sites& sites, const Options& options, const peers::TempFolder& work) {
    const std::string folder = work.file("folder");
    std::filesystem::create_directory(folder);
    int64_t bytes = 0;
    for (int i = 0; i < options.small_files; ++i) {
        char name[32];
        // Names run clip00000, clip00001, and so on; past 99999 the number just grows wider, which
        // the 32 chars still hold.
        std::snprintf(name, sizeof name, "/clip%05d.bin", i);
        write_file(folder + name, blob_peers::patterned_bytes(8192, static_cast<unsigned>(i)));
        bytes += 8192;
    }
    const size_t large = 64 * 1048576;
    {
        std::ofstream out(folder + "/large.mp4", std::ios::binary);
        // Seeds for the large file start at 100000, apart from the clip indices, which stay below
        // that at the default count.
        for (int mib = 0; mib < 64; ++mib) out << blob_peers::patterned_bytes(1048576, 100000u + mib);
    }
    bytes += static_cast<int64_t>(large);
    write_post_xml(folder);

    const FolderTimes times =
        compare_with_rclone(sites, folder, "folder", options.runs, options.small_files + 1, bytes);
    std::printf("folder of %d files of 8 KiB and one of 64 MiB\n", options.small_files);
    print_folder_times(times);
    // Met only when the publisher's median is no slower than rclone's single transfer.
    goal_line("ratio LumenraPublish / rclone --transfers 1 (goal <= 1.00)",
              times.publisher / times.rclone_one, times.publisher <= times.rclone_one);
    std::filesystem::remove_all(folder);
}

// Names run still00000, still00001, and so on, each 1024 bytes, so the expected bytes are
// many_files × 1024; the default gives 10240000.
void bench_many_files(const Sites& sites, const Options& options, const peers::TempFolder& work) {
    const std::string folder = work.file("many");
    std::filesystem::create_directory(folder);
    for (int i = 0; i < options.many_files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/still%05d.jpg", i);
        write_file(folder + name, blob_peers::patterned_bytes(1024, static_cast<unsigned>(i)));
    }
    write_post_xml(folder);

    // Filled by compare_with_rclone with the last publication's site, so the republication below
    // finds all files already stored under lumenra/many.
    std::unique_ptr<UploadSite> site;
    const FolderTimes times = compare_with_rclone(sites, folder, "many", options.runs, options.many_files,
                                                  static_cast<int64_t>(options.many_files) * 1024, &site);
    std::printf("%d files of 1 KiB\n", options.many_files);
    print_folder_times(times);
    goal_line("ratio LumenraPublish / rclone --transfers 1 (goal <= 2.00)",
              times.publisher / times.rclone_one, times.publisher <= 2 * times.rclone_one);

    // The last publication's site holds the folder: publish it again unchanged.
    const std::string prefix = "lumenra/many";
    // Every run republishes into the same site, so each run finds the folder unchanged and should
    // upload nothing.
    std::vector<double> whole, listing, rest;
    int uploaded = 0;
    for (int run = 0; run < options.runs; ++run) {
        const upload_bench::PublishRun published = site->publish(folder, prefix, false);
        if (!published.ok) fail(published.failure);
        // listing_seconds is -1 when either log line is missing, and the rest could not be
        // computed from it.
        if (published.listing_seconds < 0) fail("the listing's log lines are missing");
        // Summed over all runs, so one file uploaded again in any run misses the goal.
        uploaded += published.uploaded_files;
        whole.push_back(published.seconds);
        listing.push_back(published.listing_seconds);
        // What is left after the pause and the listing; for example 4.1 s − 2 s − 1.3 s = 0.8 s.
        rest.push_back(published.seconds - publisher_pause_seconds - published.listing_seconds);
    }
    std::printf("unchanged republication of the %d files\n", options.many_files);
    std::printf("  whole run                                    %8.2f s\n", median(whole));
    std::printf("  of which the listing (from publish.log)      %8.2f s\n", median(listing));
    std::printf("  of which the pause after \"Ready\"             %8.2f s\n", publisher_pause_seconds);
    std::printf("  files uploaded again (all runs)              %8d\n", uploaded);
    // Both conditions must hold: a median rest under 3 s and no file uploaded again in any run.
    goal_line("the rest in seconds (goal < 3 s and nothing uploaded)", median(rest),
              median(rest) < 3 && uploaded == 0);
    std::filesystem::remove_all(folder);
}

}  // namespace

// Returns 2 for a refused command line; fail exits with 1 from inside any benchmark.
int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return 2;
    std::printf("azure_upload_bench: medians of %d runs; load average at the start: %s\n", options.runs,
                load_average().c_str());
    const std::string bin_dir = own_folder();
    // HTTP runs first, then HTTPS; each scheme gets its own Sites and its own temporary folder.
    for (bool https : {false, true}) {
        if ((https && !options.https) || (!https && !options.http)) continue;
        const Sites sites(https, bin_dir);
        std::printf("== %s ==\n", https ? "HTTPS (Azurite with a throw-away authority)" : "HTTP");
        // Flushed after each part so the results show up while later parts, and the programs they
        // start, are still running.
        std::fflush(stdout);
        peers::TempFolder work;
        if (options.single) bench_single_file(sites, options, work);
        std::fflush(stdout);
        if (options.folder) bench_folder(sites, options, work);
        std::fflush(stdout);
        if (options.many) bench_many_files(sites, options, work);
        std::fflush(stdout);
    }
    std::printf("load average at the end: %s\n", load_average().c_str());
    return 0;
}
