// Synchronisation of the render folder with the publication's blob storage.
#include "web_service/publication_sync.h"

#include <cinttypes>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "azure/azure_blob_list.h"
#include "azure/azure_publish_api.h"
#include "common/printable_name.h"
#include "http/parameter_list.h"
#include "program/host_shared_block.h"
#include "program/publication_xml.h"
#include "program/publish_log.h"
#include "veltcore.h"
#include "web_service/blob_names.h"
#include "web_service/render_cache.h"
#include "web_service/sync_list.h"

namespace {

const char* const quota_exceeded_text =
    "Upload aborted. The server storage quota has been exceeded. Please contact Corvane support.";
const char* const no_prefix_text = "Publication has no blob prefix";

void report_client_error(const AzurePublishAPI& client) {
    print_azure_error(client.error);
    std::string text = "Error: " + client.error.code + ". Msg: " + client.error.message +
                       ". Expl: " + client.error.explanation + ".";
    report_progress(0.0, text.c_str(), PUBLISH_STATUS_ERROR);
}

double fraction(int64_t done, int64_t total) {
    return total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
}

// The listing as the synchronisation sees it: which entries still exist remotely, found by
// their whole name through a hash table.
class remote_blobs {
  public:
    // A blob whose blocks were sent but never committed is listed with no content: it does
    // not hold its file, so it never counts as present.
    explicit remote_blobs(const AzBlobList& listed) : list_(listed), present_(listed.blobs.count) {
        for (uint32_t i = 0; i < count(); ++i) {
            const char* blob_name = name(i);
            if (!blob_name) continue;
            by_name_[blob_name].push_back(i);
            present_[i] = list_.blobs.items[i].size > 0;
        }
    }
    const char* name(uint32_t i) const { return list_.blobs.items[i].name; }
    // Whether entry i still holds content (committed, not deleted by this run).
    bool present(uint32_t i) const { return present_[i]; }
    uint32_t count() const { return list_.blobs.count; }
    void mark_absent(const char* blob_name) {
        auto entries = by_name_.find(blob_name);
        if (entries == by_name_.end()) return;
        for (uint32_t i : entries->second) present_[i] = false;
    }
    // Whether a blob of exactly this name still holds content.
    bool holds(const std::string& blob_name) const {
        auto entries = by_name_.find(blob_name);
        if (entries == by_name_.end()) return false;
        for (uint32_t i : entries->second) {
            if (present_[i]) return true;
        }
        return false;
    }

  private:
    const AzBlobList& list_;
    std::vector<bool> present_;
    std::unordered_map<std::string_view, std::vector<uint32_t>> by_name_;
};

// Whether the listed name may be deleted: only a blob within the publication's prefix as
// written, never one a name reaches through a dot segment or a backslash. Any other is named once.
bool deletable(const char* name, const std::string& prefix, std::set<std::string>& refused) {
    if (within_prefix(name, prefix)) return true;
    if (refused.insert(name).second)
        log_warn("Not deleted (outside the publication): %s", printable_name(name).c_str());
    return false;
}

// Deletes the blob with all its snapshots; a blob that is already gone counts as deleted.
bool delete_blob(AzurePublishAPI& client, const char* name) {
    return client.DeleteBlob(name, "") || client.error.code == "BlobNotFound";
}

// A deletion the storage refused: the blob stays published, which the log and the host learn.
void report_failed_deletion(const AzurePublishAPI& client, const char* name) {
    log_error("Failed to delete file: %s", printable_name(name).c_str());
    report_client_error(client);
}

// Deletes everything listed under the prefix of a new publication. A listing names a blob
// once per snapshot or uncommitted version, and one deletion removes all of them, so each
// name is deleted once. Returns the outcome of the last deletion (true when there was none);
// stops at the first failure.
bool clear_new_publication(AzurePublishAPI& client, remote_blobs& remote, const std::string& prefix) {
    log_info("Removing all remote files, as this is a new publication");
    std::set<std::string> handled;
    std::set<std::string> refused;
    for (uint32_t i = 0; i < remote.count(); ++i) {
        const char* name = remote.name(i);
        if (!name || !handled.insert(name).second || !deletable(name, prefix, refused)) continue;
        const bool deleted = delete_blob(client, name);
        log_info("Deleting remote file: %s", printable_name(name).c_str());
        if (!deleted) {
            report_failed_deletion(client, name);
            return false;
        }
        remote.mark_absent(name);
    }
    return true;
}

// The name the storage keeps for the blob of a file of the folder, as a listing shows it.
std::string stored_file_blob_name(const char* blob_prefix, const char* file_name) {
    return stored_blob_name(file_blob_name(blob_prefix, file_name));
}

// Deletes, in an update, every blob under the prefix that holds no file of the render folder:
// those of files that have left it, any other name (a file is stored only under its own blob
// name), and those of files now empty (empty files are not stored, so a blob of one holds what
// the file held before). Each name is deleted once; a refused deletion is reported and the
// others go on. `blob_prefix` is the prefix as the service handed it out, `prefix` its
// normalised form that bounds the deletions.
void delete_departed_files(AzurePublishAPI& client, const remote_blobs& remote,
                           const qv_vector<ft_entry>& cache, const char* blob_prefix,
                           const std::string& prefix) {
    std::unordered_map<std::string, int64_t> size_by_blob_name;
    size_by_blob_name.reserve(cache.count);
    for (uint32_t j = 0; j < cache.count; ++j) {
        size_by_blob_name.emplace(stored_file_blob_name(blob_prefix, cache.items[j].name),
                                  cache.items[j].size);
    }
    std::set<std::string> refused;
    std::set<std::string> handled;
    for (uint32_t i = 0; i < remote.count(); ++i) {
        const char* name = remote.name(i);
        if (!name) continue;
        const auto cached = size_by_blob_name.find(name);
        const bool departed = cached == size_by_blob_name.end();
        const bool stale = !departed && cached->second == 0 && remote.present(i);
        if (!departed && !stale) continue;
        if (!handled.insert(name).second || !deletable(name, prefix, refused)) continue;
        log_info(departed ? "Deleting remote file (not in publication anymore): %s"
                          : "Deleting remote file (empty now): %s",
                 printable_name(name).c_str());
        if (!delete_blob(client, name)) report_failed_deletion(client, name);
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
    const std::string prefix = AzurePublishAPI::normalize_blob_path(session.blob_prefix);
    if (prefix.empty()) {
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
    if (new_publication && listing.blobs.count > 0) result = clear_new_publication(client, remote, prefix);

    qv_vector<ft_entry> cache;
    SyncList sync(sync_path);
    mark_unchanged_files(render_folder, cache, sync);
    log_info("Files in local render cache: %i", static_cast<int>(cache.count));

    // Unlike a failed clearing, a refused deletion here leaves the result as it is: the files still
    // go up, and the log and the host's status-4 record say which blob stays.
    if (!new_publication) delete_departed_files(client, remote, cache, session.blob_prefix, prefix);

    int files_to_upload = 0;
    int64_t upload_total = 0;
    for (uint32_t i = 0; i < cache.count; ++i) {
        ft_entry& file = cache.items[i];
        if (!remote.holds(stored_file_blob_name(session.blob_prefix, file.name))) file.up_to_date = 0;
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

    // Handled files are recorded in memory and saved on the schedule (and at the end), never
    // before their blobs are committed: after a crash sync.xml may lag behind the storage, but
    // it never vouches for a file that is not stored.
    SyncSaveSchedule save_schedule(mp_getclock());
    auto save_sync_list = [&] {
        const double started = mp_getclock();
        sync.save();
        save_schedule.saved(started, mp_getclock());
    };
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
            log_info("Uploading: %s (%" PRId64 " bytes)", printable_name(file.name).c_str(), file.size);
            if (!client.UploadFile(render_file_path(render_folder, file.name),
                                   file_blob_name(session.blob_prefix, file.name), metadata)) {
                report_client_error(client);
                handled_all = false;
                result = false;
                break;
            }
            double speed = std::isfinite(client.upload_speed) ? client.upload_speed : 0.0;
            log_more("OK. Transfer speed: %.1fMB/s", speed);
            result = true;
        }
        sync.record(session.id, file.name, file.modified, file.size);
        if (save_schedule.due(mp_getclock())) save_sync_list();
        bytes_done += file.size > 0 ? file.size : 0;
        report_progress(fraction(bytes_done, upload_total), file.name, PUBLISH_STATUS_OK);
    }
    if (sync.changed()) save_sync_list();
    client.progress = az_upload_progress{};

    if (handled_all) {
        report_progress(1.0, "", PUBLISH_STATUS_OK);
        log_info("Processed all files successfully");
    }
    return result;
}
