// Synchronisation of the render folder with the publication's blob storage.
#include "publication_sync.h"

#include <cinttypes>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "azure_blob_list.h"
#include "azure_publish_api.h"
#include "host_shared_block.h"
#include "parameter_list.h"
#include "publication_xml.h"
#include "publish_log.h"
#include "render_cache.h"
#include "veltcore.h"

namespace {

const char* const quota_exceeded_text =
    "Upload aborted. The server storage quota has been exceeded. Please contact Corvane support.";
const char* const no_prefix_text = "Publication has no blob prefix";

// The part of a blob name after its last "/".
const char* short_name(const char* blob_name) {
    const char* slash = std::strrchr(blob_name, '/');
    return slash ? slash + 1 : blob_name;
}

void report_client_error(const AzurePublishAPI& client) {
    print_azure_error(client.error);
    std::string text = "Error: " + client.error.code + ". Msg: " + client.error.message +
                       ". Expl: " + client.error.explanation + ".";
    report_progress(0.0, text.c_str(), PUBLISH_STATUS_ERROR);
}

double fraction(int64_t done, int64_t total) {
    return total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
}

// The listing as the synchronisation sees it: which entries still exist remotely.
struct remote_blobs {
    const AzBlobList& list;
    std::vector<bool> present;

    // A blob whose blocks were sent but never committed is listed with no content: it does
    // not hold its file, so it never counts as present.
    explicit remote_blobs(const AzBlobList& listed) : list(listed), present(listed.blobs.count) {
        for (uint32_t i = 0; i < list.blobs.count; ++i) {
            const az_blob_entry& entry = list.blobs.items[i];
            present[i] = entry.name != nullptr && entry.size > 0;
        }
    }
    const char* name(uint32_t i) const { return list.blobs.items[i].name; }
    uint32_t count() const { return list.blobs.count; }
    void mark_absent(const char* blob_name) {
        for (uint32_t i = 0; i < count(); ++i) {
            if (name(i) && std::strcmp(name(i), blob_name) == 0) present[i] = false;
        }
    }
    bool holds_file(const char* file_name) const {
        for (uint32_t i = 0; i < count(); ++i) {
            if (present[i] && std::strcmp(short_name(name(i)), file_name) == 0) return true;
        }
        return false;
    }
};

// Deletes everything listed under the prefix of a new publication. A listing names a blob
// once per snapshot or uncommitted version, and one deletion removes all of them, so each
// name is deleted once; a name that is already gone counts as deleted. Returns the outcome
// of the last deletion (true when there was none); stops at the first failure.
bool clear_new_publication(AzurePublishAPI& client, remote_blobs& remote) {
    log_info("Removing all remote files, as this is a new publication");
    std::set<std::string> handled;
    for (uint32_t i = 0; i < remote.count(); ++i) {
        const char* name = remote.name(i);
        if (!name || !handled.insert(name).second) continue;
        bool deleted = client.DeleteBlob(name, "") || client.error.code == "BlobNotFound";
        log_info("Deleting remote file: %s", name);
        if (!deleted) {
            log_error("Failed to delete file: %s", name);
            report_client_error(client);
            return false;
        }
        remote.mark_absent(name);
    }
    return true;
}

// Deletes the blobs of an update whose files have left the render folder; outcomes are
// not looked at.
void delete_departed_files(AzurePublishAPI& client, const remote_blobs& remote,
                           const qv_vector<ft_entry>& cache) {
    for (uint32_t i = 0; i < remote.count(); ++i) {
        const char* name = remote.name(i);
        if (!name) continue;
        bool in_cache = false;
        for (uint32_t j = 0; j < cache.count && !in_cache; ++j) {
            in_cache = std::strcmp(short_name(name), cache.items[j].name) == 0;
        }
        if (in_cache) continue;
        log_info("Deleting remote file (not in publication anymore): %s", name);
        client.DeleteBlob(name, "");
    }
}

void fill_metadata(VParameterList& metadata, const PublishSession& session) {
    if (session.id[0]) metadata.Add("pubid", session.id);
    if (const auto& title = publication_texts().title) metadata.Add("pubtitle", title->c_str());
}

}  // namespace

int64_t quota_bytes(int64_t quota_megabytes) {
    constexpr int64_t largest = std::numeric_limits<int64_t>::max();
    if (quota_megabytes <= 0) return 0;
    if (quota_megabytes > (largest >> 20)) return largest;
    return quota_megabytes << 20;
}

void print_azure_error(const az_error& error) {
    auto printable = [](const std::string& text) {
        std::string kept;
        for (unsigned char c : text) {
            if (c >= 0x20 && c <= 0x7E) kept.push_back(static_cast<char>(c));
        }
        return kept;
    };
    log_error("Error: %s", printable(error.code).c_str());
    if (std::string message = printable(error.message); !message.empty())
        log_more("Msg: %s", message.c_str());
    if (std::string explanation = printable(error.explanation); !explanation.empty())
        log_more("Expl: %s", explanation.c_str());
}

void on_upload_progress(int64_t total_sent, void* user_data) {
    auto* progress = static_cast<sync_progress*>(user_data);
    uint64_t sent = static_cast<uint64_t>(total_sent);
    uint64_t difference = sent - progress->previous;
    progress->previous = sent;
    progress->done += difference;
    if (sent != 0 && difference == 0) return;
    double value =
        progress->total ? static_cast<double>(progress->done) / static_cast<double>(progress->total) : 0.0;
    report_progress(value, "", PUBLISH_STATUS_OK);
}

bool synchronize_publication(const char* render_folder, const PublishSession& session, bool new_publication) {
    AzurePublishAPI client(session.sas);
    log_info(new_publication ? "Creating new publication" : "Updating publication");
    log_info("Start synchronization/uploads");

    // Without a prefix the listing would cover the whole container, and the deletions
    // below would reach blobs of other publications.
    if (AzurePublishAPI::normalize_blob_path(session.blob_prefix).empty()) {
        log_error("%s", no_prefix_text);
        report_progress(0.0, no_prefix_text, PUBLISH_STATUS_ERROR);
        return false;
    }

    AzBlobList listing;
    if (!client.ListBlobs(listing, session.blob_prefix)) {
        report_client_error(client);
        return false;
    }
    log_info("Files on remote side: %i", static_cast<int>(listing.blobs.count));
    remote_blobs remote(listing);

    std::string sync_path = render_file_path(render_folder, SYNC_FILE_NAME);
    // sync.xml records the earlier publication, whose blobs are about to go: kept, it would
    // vouch for them after a crash of this run.
    if (new_publication && file_exists(sync_path.c_str())) file_delete(sync_path.c_str());

    bool result = true;
    if (new_publication && listing.blobs.count > 0) result = clear_new_publication(client, remote);

    qv_vector<ft_entry> cache;
    mark_unchanged_files(render_folder, cache);
    log_info("Files in local render cache: %i", static_cast<int>(cache.count));

    if (!new_publication) delete_departed_files(client, remote, cache);

    int files_to_upload = 0;
    int64_t upload_total = 0;
    for (uint32_t i = 0; i < cache.count; ++i) {
        ft_entry& file = cache.items[i];
        if (!remote.holds_file(file.name)) file.up_to_date = 0;
        if (file.up_to_date) continue;
        ++files_to_upload;
        upload_total += file.size > 0 ? file.size : 0;
    }

    if (upload_total > quota_bytes(session.quota)) {
        report_progress(0.0, quota_exceeded_text, PUBLISH_STATUS_ERROR);
        log_error("%s", quota_exceeded_text);
        return false;
    }
    if (upload_total == 0) {
        log_info("No need to upload files, we're completely up to date");
    } else {
        log_info(new_publication ? "Files to upload: %i (%" PRId64 " bytes in total)"
                                 : "Files to update/upload: %i (%" PRId64 " bytes in total)",
                 files_to_upload, upload_total);
    }
    report_progress(0.0, "", PUBLISH_STATUS_OK);

    sync_progress progress{0, 0, static_cast<uint64_t>(upload_total)};
    client.progress = az_upload_progress{0, 0, on_upload_progress, &progress};
    int64_t bytes_done = 0;
    bool handled_all = true;
    for (uint32_t i = 0; i < cache.count; ++i) {
        const ft_entry& file = cache.items[i];
        report_progress(fraction(bytes_done, upload_total), file.name, PUBLISH_STATUS_OK);
        if (file.up_to_date) continue;

        if (file.size != 0) {
            VParameterList metadata;
            fill_metadata(metadata, session);
            log_info("Uploading: %s (%" PRId64 " bytes)", file.name, file.size);
            std::string blob_name = std::string(session.blob_prefix) + "/" + file.name;
            if (!client.UploadFile(render_file_path(render_folder, file.name), blob_name, metadata)) {
                report_client_error(client);
                handled_all = false;
                result = false;
                break;
            }
            double speed = std::isfinite(client.upload_speed) ? client.upload_speed : 0.0;
            log_more("OK. Transfer speed: %.1fMB/s", speed);
            result = true;
        }
        // Recorded only now that its blob is committed: sync.xml never vouches for a file
        // whose upload did not complete.
        update_sync_entry(sync_path.c_str(), session.id, file.name, file.modified, file.size, false);
        bytes_done += file.size > 0 ? file.size : 0;
        report_progress(fraction(bytes_done, upload_total), file.name, PUBLISH_STATUS_OK);
    }
    client.progress = az_upload_progress{};

    if (handled_all) {
        report_progress(1.0, "", PUBLISH_STATUS_OK);
        log_info("Processed all files successfully");
    }
    return result;
}
