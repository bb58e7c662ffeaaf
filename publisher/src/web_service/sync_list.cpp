// The sync list sync.xml: reading it, marking the unchanged files of the render cache, and
// recording handled files, in memory (SyncList) or one change per call (update_sync_entry).
#include "web_service/sync_list.h"

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/printable_name.h"
#include "common/quiet_xml_read.h"
#include "program/atomic_xml_save.h"
#include "program/publish_log.h"
#include "veltcore.h"

namespace {

// One deleter overloaded on the pointer type serves libxml2 texts, documents and writers through
// unique_ptr.
struct xml_free_deleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
    void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
using xml_text = std::unique_ptr<xmlChar, xml_free_deleter>;
using xml_document = std::unique_ptr<xmlDoc, xml_free_deleter>;

bool is_element(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, BAD_CAST name) == 0;
}

const char* text_of(const xml_text& text) {
    return reinterpret_cast<const char*>(text.get());
}

xml_text attribute(xmlNode* node, const char* name) {
    return xml_text(xmlGetProp(node, BAD_CAST name));
}

// A whole text of digits in `base` that fits 64 bits; false for anything else.
bool parse_number(const char* text, int base, uint64_t& value) {
    // Every character must be a digit of `base`, so the leading blanks, signs and "0x" that
    // strtoull would accept are refused. "ff" in base 16 gives 255, while "-1" and "0x10" give
    // false. ERANGE marks a value above 2^64-1.
    if (!text || !*text) return false;
    for (const char* c = text; *c; ++c) {
        unsigned char digit = static_cast<unsigned char>(*c);
        if (!(base == 16 ? std::isxdigit(digit) : std::isdigit(digit))) return false;
    }
    errno = 0;
    value = std::strtoull(text, nullptr, base);
    return errno != ERANGE;
}

std::string hex_stamp(uint64_t modified) {
    char text[32];
    // Lower-case hex without a prefix, as parse_number reads it back in base 16: 255 is written as
    // "ff".
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(modified));
    return text;
}

void set_attributes(xmlNode* attributes, uint64_t modified, int64_t size) {
    xmlSetProp(attributes, BAD_CAST "modified", BAD_CAST hex_stamp(modified).c_str());
    // The size is written in decimal. A size of -1 is written as "-1", which parse_number refuses,
    // so the entry reads back with size -1 and never matches.
    xmlSetProp(attributes, BAD_CAST "size", BAD_CAST std::to_string(size).c_str());
}

// The names a file element answers to: the filename of each of its `name` children.
std::vector<std::string> names_of(xmlNode* file) {
    // A file element with several name children answers to each of them. One with none answers to
    // nothing and is never indexed.
    std::vector<std::string> names;
    for (xmlNode* child = file->children; child; child = child->next) {
        if (!is_element(child, "name")) continue;
        if (xml_text filename = attribute(child, "filename")) names.emplace_back(text_of(filename));
    }
    return names;
}

xmlNode* first_child_element(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (is_element(child, name)) return child;
    }
    return nullptr;
}

xml_document parse_sync_file(const char* path) {
    // Without blanks, so that the formatted save indents new entries like the old ones.
    return xml_document(read_xml_file(path, XML_PARSE_NOBLANKS));
}

// A new sync.xml: its declaration and the root with the publication id, nothing else.
xml_document new_sync_document(const char* id) {
    // LIBXML_TEST_VERSION checks that the loaded libxml2 fits the headers this was built with.
    LIBXML_TEST_VERSION
    xmlDocPtr built = nullptr;
    std::unique_ptr<xmlTextWriter, xml_free_deleter> writer(xmlNewTextWriterDoc(&built, 0));
    if (!writer) return nullptr;
    xml_document document(built);
    xmlTextWriterSetIndent(writer.get(), 1);
    xmlTextWriterSetIndentString(writer.get(), BAD_CAST "\t");
    xmlTextWriterStartDocument(writer.get(), nullptr, "UTF-8", nullptr);
    xmlTextWriterStartElement(writer.get(), BAD_CAST "publish");
    xmlTextWriterWriteAttribute(writer.get(), BAD_CAST "id", BAD_CAST id);
    xmlTextWriterEndElement(writer.get());
    xmlTextWriterEndDocument(writer.get());
    return document;
}

// Appends the entries of the document's `publish` root to the list.
void append_sync_entries(qv_vector<ft_entry>& list, xmlDocPtr document) {
    // The root and its siblings are walked; only elements named publish, in any case, are read.
    for (xmlNode* root = xmlDocGetRootElement(document); root; root = root->next) {
        if (!is_element(root, "publish")) continue;
        for (xmlNode* file = root->children; file; file = file->next) {
            if (!is_element(file, "file")) continue;
            ft_entry entry{};
            for (xmlNode* child = file->children; child; child = child->next) {
                if (is_element(child, "name")) {
                    // With several name children the last one read wins here, while index_entries
                    // indexes every one.
                    if (xml_text filename = attribute(child, "filename"))
                        set_ft_entry_name(entry, text_of(filename));
                } else if (is_element(child, "attributes")) {
                    // A damaged value gets size -1, so that the entry never matches a file.
                    uint64_t value = 0;
                    if (xml_text modified = attribute(child, "modified")) {
                        // A damaged stamp sets size -1. The size check below then skips, because
                        // entry.size is no longer at least 0, so modified="zz" with size="10"
                        // still yields -1.
                        if (parse_number(text_of(modified), 16, value))
                            entry.modified = value;
                        else
                            entry.size = -1;
                    }
                    if (xml_text size = attribute(child, "size"); size && entry.size >= 0) {
                        // Sizes above INT64_MAX, such as "9223372036854775808", become -1 like any
                        // damaged text.
                        bool valid = parse_number(text_of(size), 10, value) && value <= INT64_MAX;
                        entry.size = valid ? static_cast<int64_t>(value) : -1;
                    }
                }
            }
            // An entry without a name is dropped, and so is one that finds no room when ensure
            // fails.
            if (entry.name[0] != '\0' && list.ensure()) list.push(entry);
        }
    }
}

bool has_size(const ft_entry& entry) {
    return entry.size >= 0;
}

}  // namespace

// ---- SyncList ---------------------------------------------------------------------------

SyncList::SyncList(std::string path) : path_(std::move(path)) {}

SyncList::~SyncList() {
    if (document_) xmlFreeDoc(document_);
}

SyncList::Loaded SyncList::load() {
    // load always starts afresh. The old document is freed and changed_ is cleared, so edits not
    // yet saved are lost.
    if (document_) xmlFreeDoc(document_);
    document_ = nullptr;
    changed_ = false;
    if (!file_exists(path_.c_str())) {
        index_entries();
        return Loaded::absent;
    }
    // A failed parse releases null, which leaves document_ null and gives unparsable. The document
    // is freed by the destructor or the next load.
    document_ = parse_sync_file(path_.c_str()).release();
    index_entries();
    return document_ ? Loaded::parsed : Loaded::unparsable;
}

void SyncList::index_entries() {
    entries_.clear();
    root_ = nullptr;
    if (!document_) return;
    xmlNode* root = xmlDocGetRootElement(document_);
    // Without a publish root, root_ stays null and nothing is indexed. record then only sets
    // changed_.
    if (!root || !is_element(root, "publish")) return;
    root_ = root;
    for (xmlNode* file = root->children; file; file = file->next) {
        if (!is_element(file, "file")) continue;
        // A name can map to several file elements. record updates only the first, and remove
        // deletes only the first.
        for (const std::string& name : names_of(file)) entries_[name].push_back(file);
    }
}

// The node is dropped from every name it answers to, and emptied keys are erased, so entries_
// never points at a node that remove frees.
void SyncList::forget(xmlNode* file) {
    for (const std::string& name : names_of(file)) {
        auto found = entries_.find(name);
        if (found == entries_.end()) continue;
        std::vector<xmlNode*>& files = found->second;
        files.erase(std::remove(files.begin(), files.end(), file), files.end());
        if (files.empty()) entries_.erase(found);
    }
}

void SyncList::mark_unchanged(qv_vector<ft_entry>& cache) {
    if (!document_) return;
    std::unordered_map<std::string_view, ft_entry*> files;
    files.reserve(cache.count);
    // The string_view keys point into cache's items, so `cache` must not grow while `files` is in
    // use.
    for (uint32_t i = 0; i < cache.count; ++i) files.emplace(cache.items[i].name, &cache.items[i]);

    qv_vector<ft_entry> recorded;
    append_sync_entries(recorded, document_);
    for (uint32_t i = 0; i < recorded.count; ++i) {
        const ft_entry& record = recorded.items[i];
        auto found = files.find(record.name);
        // A record of a file the cache does not hold is removed from the document. This covers a
        // departed file, an empty poster and a skipped name, and it sets changed_.
        if (found == files.end()) {
            remove(record.name);
            continue;
        }
        ft_entry& file = *found->second;
        // Both sizes must be known and equal, and the stamps must match exactly: a record with
        // size 10 and stamp "1a" vouches for a file of 10 bytes stamped 26.
        if (has_size(record) && has_size(file) && file.size == record.size &&
            file.modified == record.modified) {
            file.up_to_date = 1;
        }
    }
}

void SyncList::record(const char* id, const char* name, uint64_t modified, int64_t size) {
    if (!document_) {
        // The first record made without a document starts one in memory, with id "" for a null id.
        // It reaches disk only through save.
        document_ = new_sync_document(id ? id : "").release();
        index_entries();
        if (!document_) return;
    }
    // changed_ is set before the root check, so save writes even when nothing could be recorded.
    changed_ = true;
    if (!root_) return;  // a document without a "publish" root records nothing
    auto found = entries_.find(name);
    if (found != entries_.end()) {
        // An existing entry keeps its place and gets new attributes; one without an attributes
        // child stays as it is.
        if (xmlNode* attributes = first_child_element(found->second.front(), "attributes")) {
            set_attributes(attributes, modified, size);
        }
        return;
    }
    xmlNode* file = xmlNewChild(root_, nullptr, BAD_CAST "file", nullptr);
    xmlNode* name_element = xmlNewChild(file, nullptr, BAD_CAST "name", nullptr);
    xmlSetProp(name_element, BAD_CAST "filename", BAD_CAST name);
    set_attributes(xmlNewChild(file, nullptr, BAD_CAST "attributes", nullptr), modified, size);
    // The new element is indexed at once, so a second record of the same name updates it rather
    // than adding another.
    entries_[name].push_back(file);
}

void SyncList::remove(const char* name) {
    if (!document_) return;
    changed_ = true;
    auto found = entries_.find(name);
    if (found == entries_.end()) return;
    xmlNode* file = found->second.front();
    // forget runs first, while the node's name children can still be read, and the node is
    // unlinked before it is freed.
    forget(file);
    xmlUnlinkNode(file);
    xmlFreeNode(file);
}

bool SyncList::save() {
    // With no document there is nothing to write, and that counts as success.
    if (!document_) return true;
    if (!save_xml_document(path_.c_str(), document_)) {
        log_error("Failed to save file <%s>", printable_name(path_).c_str());
        return false;
    }
    // changed_ is cleared only after a successful save, so a failed save is retried when the
    // caller checks changed().
    changed_ = false;
    return true;
}

// ---- SyncSaveSchedule -------------------------------------------------------------------

bool SyncSaveSchedule::due(double now) const {
    const double since_last = now - last_save_end_;
    // A save is due 1 s after the last one ended, or sooner once 20 times its cost has passed. A
    // save of 0.01 s allows the next after 0.2 s, while one of 0.1 s gives 2 s and is capped at 1
    // s.
    return since_last >= 1.0 || since_last >= 20 * last_save_cost_;
}

void SyncSaveSchedule::saved(double started, double finished) {
    // A clock that went backwards counts as cost 0.
    last_save_cost_ = finished > started ? finished - started : 0;
    last_save_end_ = finished;
}

// ---- The operations on the file ---------------------------------------------------------

bool read_sync_list(qv_vector<ft_entry>& list, xmlDocPtr document) {
    // The document is taken over even when null, and the result is always true.
    xml_document owned(document);
    if (owned) append_sync_entries(list, owned.get());
    return true;
}

bool mark_unchanged_files(const char* folder, qv_vector<ft_entry>& list, SyncList& sync) {
    // The result is not checked. A folder that cannot be listed leaves `list` as it was, and the
    // marking goes on with that.
    scan_render_cache(folder, list);
    if (sync.load() == SyncList::Loaded::unparsable) {
        // Nothing is marked, and the next recorded file starts a new sync.xml.
        if (file_exists(sync.path().c_str())) file_delete(sync.path().c_str());
        return true;
    }
    sync.mark_unchanged(list);
    // Records removed for departed files are saved at once; a failed save is logged by save.
    if (sync.changed()) sync.save();
    return true;
}

bool mark_unchanged_files(const char* folder, qv_vector<ft_entry>& list) {
    // The SyncList lives only for this call.
    SyncList sync(render_file_path(folder, SYNC_FILE_NAME));
    return mark_unchanged_files(folder, list, sync);
}

bool create_sync_file(const char* path, const char* id) {
    // Built as a document and saved like every later change, so that a crash never leaves a
    // partial file.
    xml_document document = new_sync_document(id);
    // The file is written only through save_xml_document, never opened and filled in place.
    return document && save_xml_document(path, document.get());
}

bool update_sync_entry(const char* path, const char* id, const char* name, uint64_t modified, int64_t size,
                       bool remove) {
    if (!id || !name || !*name) return false;
    // The file is created first so that load below finds something it can parse.
    if (!file_exists(path) && !create_sync_file(path, id)) {
        log_error("Failed to save file <%s>", printable_name(path).c_str());
        return false;
    }
    SyncList sync(path);
    // An absent or unparsable file gives false and is left untouched.
    if (sync.load() != SyncList::Loaded::parsed) return false;
    if (remove) {
        sync.remove(name);
    } else {
        sync.record(id, name, modified, size);
    }
    // The file is saved even when the name to remove was not there, since remove sets changed_.
    return sync.save();
}
