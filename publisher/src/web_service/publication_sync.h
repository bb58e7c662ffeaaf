// Synchronisation of the render folder with the publication's blob storage: what is stored
// under the blob prefix is listed, what no longer belongs there is deleted (everything, for
// a new publication), and every file that is new, changed since its recorded upload or
// missing remotely is uploaded, in the render cache's order. sync.xml records the handled
// files as they complete (held in memory; saved after each file while that is cheap, at least
// once a second and at the end), so that an interrupted run keeps what was saved and never
// vouches for a file that is not stored. Progress goes into the shared block; failures of
// the storage and an exceeded quota also go there with status 4.
#pragma once

#include <cstdint>

#include "web_service/web_service_session.h"

struct az_error;

// State of the upload progress callback.
struct sync_progress {
    uint64_t previous;  // total_sent of the previous call
    uint64_t done;      // bytes sent so far in this run
    uint64_t total;     // bytes to upload in this run
};

// True when the run ended without a failure that stops it (a failed listing, an exceeded
// quota, a failed upload, no blob prefix); see the .cpp for how a failed clearing counts.
bool synchronize_publication(const char* render_folder, const PublishSession& session, bool new_publication);

// Logs the client's error record, printable ASCII only.
void print_azure_error(const az_error& error);

// The client's progress callback: reports done / total whenever the count of bytes moved.
void on_upload_progress(int64_t total_sent, void* user_data);

// The quota in bytes: megabytes of 1048576 bytes, a negative quota counts as 0 and a
// quota too large for 64 bits as the largest count.
int64_t quota_bytes(int64_t quota_megabytes);
