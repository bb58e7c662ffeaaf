// sync.xml held in memory for a whole synchronisation (its format: render_cache.h).
//
// The document is read once, changed in place and saved whole (save_xml_document) when the
// owner asks; files are found by name through a hash index, so recording or removing a file
// costs the same with ten entries as with ten thousand. Every change is the one
// update_sync_entry makes to the file (the first entry of a name is the one updated or
// removed; a new name is appended), so a save writes the bytes that the same changes made
// one by one on the file would have left there.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "web_service/render_cache.h"

class SyncList {
  public:
    explicit SyncList(std::string path);
    ~SyncList();
    SyncList(const SyncList&) = delete;
    SyncList& operator=(const SyncList&) = delete;

    enum class Loaded { absent, parsed, unparsable };
    // Reads the file. Absent and unparsable files leave the list without a document; the first
    // recorded file then starts a new one.
    Loaded load();

    // Sets up_to_date on the render-cache entries whose name, size and stamp the list records,
    // and removes the entries whose file is not in the render cache (marking, as
    // mark_unchanged_files does).
    void mark_unchanged(qv_vector<ft_entry>& cache);
    // Adds the entry of `name` or updates its stamp and size; a list without a document starts
    // one whose root carries `id`.
    void record(const char* id, const char* name, uint64_t modified, int64_t size);
    // Removes the first entry of `name`; nothing when there is none.
    void remove(const char* name);

    // Whether something changed since the last save (or the load).
    bool changed() const { return changed_; }
    // Writes the document over the file (a list without a document writes nothing). False,
    // after the log line "Failed to save file <path>", when it could not be saved; the file is
    // then as it was and the changes stay to be saved.
    bool save();

    const std::string& path() const { return path_; }

  private:
    void index_entries();
    void forget(xmlNode* file);

    std::string path_;
    xmlDocPtr document_ = nullptr;
    xmlNode* root_ = nullptr;  // the root element when it is named "publish"; entries live there
    // File elements of the root by each of their names, in document order.
    std::unordered_map<std::string, std::vector<xmlNode*>> entries_;
    bool changed_ = false;
};

// mark_unchanged_files (render_cache.h) that leaves sync.xml loaded in `sync`, for the
// synchronisation to record the files it uploads.
bool mark_unchanged_files(const char* folder, qv_vector<ft_entry>& list, SyncList& sync);

// When the synchronisation saves sync.xml while it records the files it uploads: after each
// file as long as saving costs little beside the uploads (the time since the last save is at
// least 20 times what that save took), otherwise once a second has passed since the last
// save. A file that took a second or more is so always saved right after it; the owner saves
// once more at the end. Times are seconds of one clock.
class SyncSaveSchedule {
  public:
    explicit SyncSaveSchedule(double now) : last_save_end_(now) {}
    bool due(double now) const;
    void saved(double started, double finished);

  private:
    double last_save_end_;
    double last_save_cost_ = 0;
};
