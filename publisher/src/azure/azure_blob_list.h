// The blobs of a listing (AzurePublishAPI::ListBlobs).
#pragma once

#include <cstdint>

#include "common/qv_vector.h"

// One listed blob. The texts are heap copies owned by the list (released with free), or
// null when the listing gave none.
struct az_blob_entry {
    char* name;              // full blob name, prefix included
    uint64_t last_modified;  // not read from the listing: always 0
    int64_t size;            // Content-Length, 0 when absent
    char* etag;
    char* content_type;
    char* blob_type;
};

// Snapshots and uncommitted blobs are entries of their own, so a name may occur more than
// once. An entry with a null name was listed without one: treat it as absent.
class AzBlobList {
  public:
    AzBlobList() = default;
    virtual ~AzBlobList();
    AzBlobList(const AzBlobList&) = delete;
    AzBlobList& operator=(const AzBlobList&) = delete;

    // Releases the texts of every entry and empties the list; the storage stays.
    void Clear();

    qv_vector<az_blob_entry> blobs;
};
