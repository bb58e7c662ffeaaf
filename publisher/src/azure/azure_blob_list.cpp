// Listing (List Blobs, page by page) and deletion (Delete Blob) of blobs.
#include "azure/azure_blob_list.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "azure/azure_publish_api.h"
#include "azure/azure_xml.h"
#include "http/parameter_list.h"
#include "http/request_obj.h"

namespace {

// A prefix that held more blobs than this many pages of 5000 would not be listed within any
// time a publication may take; a service that keeps handing out new markers is refused here.
constexpr int max_listing_pages = 1000;

// The copy is released with free, as az_blob_entry requires; text after an embedded NUL is not
// copied.
char* copy_of(const std::string& text) {
    return strdup(text.c_str());
}

// Frees all four texts; free of null does nothing, so an entry filled only in part is released
// too.
void release_texts(az_blob_entry& entry) {
    std::free(entry.name);
    std::free(entry.etag);
    std::free(entry.content_type);
    std::free(entry.blob_type);
}

// Walks the element children of a Properties node and skips unknown ones. A property that occurs
// twice replaces the earlier copy, which is freed first, so nothing leaks.
void read_properties(const xmlNode* properties, az_blob_entry& entry) {
    for (const xmlNode* property = azure_xml::first_element(properties->children); property != nullptr;
         property = azure_xml::first_element(property->next)) {
        if (azure_xml::is_named(property, "Etag")) {
            std::free(entry.etag);
            entry.etag = copy_of(azure_xml::last_text(property));
        } else if (azure_xml::is_named(property, "Content-Type")) {
            std::free(entry.content_type);
            entry.content_type = copy_of(azure_xml::last_text(property));
        } else if (azure_xml::is_named(property, "BlobType")) {
            std::free(entry.blob_type);
            entry.blob_type = copy_of(azure_xml::last_text(property));
        } else if (azure_xml::is_named(property, "Content-Length")) {
            // strtoll yields 0 for text without leading digits, so a malformed length reads as 0,
            // like a missing one.
            entry.size = std::strtoll(azure_xml::last_text(property).c_str(), nullptr, 10);
        }
    }
}

// The entry starts all zero, so texts the listing does not carry stay null and last_modified stays
// 0.
void read_blob(const xmlNode* blob, AzBlobList& list) {
    az_blob_entry entry{};
    for (const xmlNode* field = azure_xml::first_element(blob->children); field != nullptr;
         field = azure_xml::first_element(field->next)) {
        if (azure_xml::is_named(field, "Name")) {
            std::free(entry.name);
            entry.name = copy_of(azure_xml::last_text(field));
        } else if (azure_xml::is_named(field, "Properties")) {
            read_properties(field, entry);
        }
    }
    // The entry's texts pass to the list only when room was secured; otherwise they are freed
    // here, so a refused entry leaves nothing behind.
    if (list.blobs.ensure() > 0) {
        list.blobs.push(entry);
    } else {
        release_texts(entry);  // the array reported it
    }
}

}  // namespace

AzBlobList::~AzBlobList() {
    Clear();
}

void AzBlobList::Clear() {
    // Only the counted entries hold texts; count and end are reset, so the next push starts at the
    // first slot again.
    for (uint32_t i = 0; i < blobs.count; ++i) release_texts(blobs.items[i]);
    blobs.count = 0;
    blobs.end = blobs.items;
}

bool AzurePublishAPI::ListBlobs(AzBlobList& list, const std::string& prefix) {
    upload_speed = 0;
    clear_error();
    // The list is emptied up front and each page is appended to it, so after a failure it still
    // holds the entries of the pages read before.
    list.Clear();
    std::string marker;
    if (container_path.empty()) {
        SetError("NoResource", "Failed to retrieve file list", "No container name specified");
        return false;
    }
    const std::string normalized_prefix = normalize_blob_path(prefix);
    if (normalized_prefix.empty()) {
        SetError("NoPrefix", "Failed to retrieve file list", "No blob prefix specified");
        return false;
    }
    // Every marker must lead to a page not seen yet: a service that repeats one would
    // otherwise be asked for the same pages for ever.
    std::set<std::string> markers_followed;
    // One request per page; the loop ends only through a return.
    for (int page = 1;; ++page) {
        if (page > max_listing_pages) {
            SetError(
                "EndlessListing", "Failed to retrieve file list",
                ("The listing did not end within " + std::to_string(max_listing_pages) + " pages").c_str());
            return false;
        }
        RequestObj request(connections_);
        if (creation_failed(request)) return false;
        VParameterList query;
        query.Add("restype", "container");
        query.Add("comp", "list");
        query.Add("include", "metadata,snapshots,uncommittedblobs");
        query.Add("maxresults", "5000");
        // The first page goes without a marker; each later page passes the NextMarker of the reply
        // before it.
        if (!marker.empty()) query.Add("marker", marker.c_str());
        // The trailing "/" keeps the listing inside the folder: "\media\clips\" is normalised to
        // "media/clips" and sent as "media/clips/", so "media/clipsold/x" is not listed.
        query.Add("prefix", (normalized_prefix + "/").c_str());
        const VParameterList no_headers;
        if (!PrepareRequest(request, HTTP_VERB_GET, no_headers, query, container_path, "", 0, ""))
            return false;
        std::string reply_type;
        if (!transfer(request, reply_type)) return false;
        if (!CheckXmlResponse(request, reply_type, "Failed to list media blobs") ||
            !CheckStatusCode(request, 200) || !ParseBlobList(request, list, marker)) {
            return false;
        }
        // An empty marker means the service has no further page; this is the only successful exit.
        if (marker.empty()) return true;
        // insert reports false in .second when the marker is already in the set.
        if (!markers_followed.insert(marker).second) {
            SetError("RepeatedMarker", "Failed to retrieve file list",
                     "The storage handed out a continuation marker it had handed out before");
            return false;
        }
    }
}

bool AzurePublishAPI::ParseBlobList(const RequestObj& request, AzBlobList& list, std::string& next_marker) {
    // Cleared first, so a reply without NextMarker ends the listing instead of repeating the
    // previous marker.
    next_marker.clear();
    if (request.body.data == nullptr || request.body.size == 0) {
        SetError("EmptyList", "No response data received",
                 "Data not sufficient to extract blob/filename list from");
        return false;
    }
    // A body that is not XML adds nothing and ends the listing.
    const azure_xml::document document(request.body.data, request.body.size);
    // Scans the top-level elements for EnumerationResults and skips any other.
    for (const xmlNode* results = azure_xml::first_element(document.root()); results != nullptr;
         results = azure_xml::first_element(results->next)) {
        if (!azure_xml::is_named(results, "EnumerationResults")) continue;
        for (const xmlNode* child = azure_xml::first_element(results->children); child != nullptr;
             child = azure_xml::first_element(child->next)) {
            // When a reply holds several NextMarker elements, the last one is used.
            if (azure_xml::is_named(child, "NextMarker")) {
                next_marker = azure_xml::last_text(child);
            } else if (azure_xml::is_named(child, "Blobs")) {
                for (const xmlNode* blob = azure_xml::first_element(child->children); blob != nullptr;
                     blob = azure_xml::first_element(blob->next)) {
                    // Only Blob elements become entries; anything else inside Blobs is skipped.
                    if (azure_xml::is_named(blob, "Blob")) read_blob(blob, list);
                }
            }
        }
    }
    return true;
}

bool AzurePublishAPI::DeleteBlob(const std::string& blob_name, const std::string& snapshot) {
    upload_speed = 0;
    clear_error();
    RequestObj request(connections_);
    if (creation_failed(request)) return false;

    // Only the part after the last backslash is used: "media\clip.mp4" deletes the blob "clip.mp4"
    // in the container. Forward slashes stay part of the name.
    const size_t backslash = blob_name.rfind('\\');
    const std::string blob_part =
        backslash == std::string::npos ? blob_name : blob_name.substr(backslash + 1);
    const std::string resource = blob_resource(blob_part);
    if (resource.empty()) {
        SetError("NoResource", "Failed to delete file", "No blob/filename specified");
        return false;
    }
    VParameterList query;
    VParameterList headers;
    // With a snapshot only that snapshot is addressed; the delete-snapshots header goes only with
    // a delete of the base blob.
    if (!snapshot.empty()) {
        query.Add("snapshot", snapshot.c_str());
    } else {
        headers.Add("x-ms-delete-snapshots", "include");  // the blob goes with all its snapshots
    }
    if (!PrepareRequest(request, HTTP_VERB_DELETE, headers, query, resource, "", 0, "")) return false;
    std::string reply_type;
    if (!transfer(request, reply_type)) return false;
    // The service answers a delete with 202; any other status fails, with its status line
    // recorded.
    return CheckXmlResponse(request, reply_type, "Failed to delete file") && CheckStatusCode(request, 202);
}
