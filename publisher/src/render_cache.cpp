// The render cache and the sync list sync.xml.
#include "render_cache.h"

#include <libxml/parser.h>
#include <libxml/xmlwriter.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "atomic_xml_save.h"
#include "publish_log.h"
#include "veltcore.h"

namespace {

// One deleter for the three libxml types, so each unique_ptr below calls the matching free
// function.
struct xml_free_deleter {
    void operator()(xmlChar* text) const { xmlFree(text); }
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
    void operator()(xmlTextWriter* writer) const { xmlFreeTextWriter(writer); }
};
using xml_text = std::unique_ptr<xmlChar, xml_free_deleter>;
using xml_document = std::unique_ptr<xmlDoc, xml_free_deleter>;

// Element names are compared without regard to letter case, so <File> matches "file".
bool is_element(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcasecmp(node->name, BAD_CAST name) == 0;
}

const char* text_of(const xml_text& text) {
    return reinterpret_cast<const char*>(text.get());
}

xml_text attribute(xmlNode* node, const char* name) {
    return xml_text(xmlGetProp(node, BAD_CAST name));
}

// Keeps at most 259 characters and always terminates; a longer name is cut.
void copy_name(char (&target)[260], const char* name) {
    std::strncpy(target, name, sizeof target - 1);
    target[sizeof target - 1] = '\0';
}

// A whole text of digits in `base` that fits 64 bits; false for anything else.
bool parse_number(const char* text, int base, uint64_t& value) {
    // Every character is checked first because strtoull alone would accept leading blanks, a sign
    // or a "0x" prefix; "-1" would otherwise wrap to the largest value.
    if (!text || !*text) return false;
    for (const char* c = text; *c; ++c) {
        unsigned char digit = static_cast<unsigned char>(*c);
        if (!(base == 16 ? std::isxdigit(digit) : std::isdigit(digit))) return false;
    }
    // errno is cleared so that ERANGE can only come from this call; "18446744073709551616"
    // overflows and is refused.
    errno = 0;
    value = std::strtoull(text, nullptr, base);
    return errno != ERANGE;
}

// Lower-case hexadecimal without a prefix, the form parse_number reads back with base 16: 255
// becomes "ff".
std::string hex_stamp(uint64_t modified) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(modified));
    return text;
}

void set_attributes(xmlNode* attributes, uint64_t modified, int64_t size) {
    xmlSetProp(attributes, BAD_CAST "modified", BAD_CAST hex_stamp(modified).c_str());
    xmlSetProp(attributes, BAD_CAST "size", BAD_CAST std::to_string(size).c_str());
}

// The file name is compared exactly, letter case included, against each <name> child.
bool names_file(xmlNode* file, const char* name) {
    for (xmlNode* child = file->children; child; child = child->next) {
        if (!is_element(child, "name")) continue;
        xml_text filename = attribute(child, "filename");
        if (filename && std::strcmp(text_of(filename), name) == 0) return true;
    }
    return false;
}

xmlNode* first_child_element(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (is_element(child, name)) return child;
    }
    return nullptr;
}

// XML_PARSE_NONET keeps the parser from fetching anything over the network.
xml_document parse_sync_file(const char* path) {
    // Without blanks, so that the formatted save indents new entries like the old ones.
    return xml_document(xmlReadFile(path, nullptr, XML_PARSE_NONET | XML_PARSE_NOBLANKS));
}

// A size of -1 marks a record whose attributes could not be read.
bool has_size(const ft_entry& entry) {
    return entry.size >= 0;
}

// Files of the folder that are not the publication's own: the publisher's records, and what
// a save killed midway left of them.
bool is_record_file(const char* name) {
    // Names are compared exactly, letter case included.
    for (const char* record : {SYNC_FILE_NAME, "post.xml"}) {
        if (std::strcmp(name, record) == 0 || is_xml_save_temporary(name, record)) return true;
    }
    return std::strcmp(name, "publish.log") == 0;
}

// The listing holds regular files only. Links are not followed (they could publish files from
// outside the folder), so each entry left out is named where the user reads.
void warn_about_skipped_entries(const char* folder) {
    // Like the listing, this walk ends quietly at the first error and looks at links themselves,
    // not their targets.
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        std::error_code gone;
        const std::filesystem::file_type type = entry->symlink_status(gone).type();
        if (gone || type == std::filesystem::file_type::regular) continue;
        log_warn("Skipped (not a regular file): %s", entry->path().filename().c_str());
    }
}

}  // namespace

int compare_ft_entry(const void* a, const void* b) {
    // strcmp results are brought to -1, 0 or 1; the order is by bytes, so upper-case names sort
    // before lower-case ones.
    int order = std::strcmp(static_cast<const ft_entry*>(a)->name, static_cast<const ft_entry*>(b)->name);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

std::string render_file_path(const char* folder, const char* name) {
    // The name is appended after one slash whatever the folder ends with.
    return std::string(folder) + '/' + name;
}

bool scan_render_cache(const char* folder, qv_vector<ft_entry>& list) {
    // Entries are appended to what the list already holds. False only when the folder cannot be
    // listed; an entry for which ensure fails is dropped.
    std::unique_ptr<dir_list, decltype(&std::free)> listing(flist_findfiles(folder, "*", false), &std::free);
    if (!listing) return false;
    warn_about_skipped_entries(folder);

    // The poster is held apart from the sort so that it can be placed first.
    ft_entry poster{};
    bool has_poster = false;
    for (int32_t i = 0; i < listing->count; ++i) {
        const char* path = listing->files[i];
        const char* slash = std::strrchr(path, '/');
        ft_entry entry{};
        copy_name(entry.name, slash ? slash + 1 : path);
        entry.modified = file_get_modified_ts(path);
        entry.size = file_size(path);
        if (std::strcmp(entry.name, POSTER_FILE_NAME) == 0) {
            poster = entry;
            has_poster = true;
        } else if (!is_record_file(entry.name)) {
            if (list.ensure()) list.push(entry);
        }
    }
    if (list.count > 1) std::qsort(list.items, list.count, sizeof(ft_entry), compare_ft_entry);
    // An empty poster is left out entirely; otherwise it goes in front of the sorted names.
    if (has_poster && poster.size != 0 && list.ensure()) list.insert(poster, 0);
    return true;
}

bool read_sync_list(qv_vector<ft_entry>& list, xmlDocPtr document) {
    // Takes ownership of the document and frees it on return; a null document gives true and adds
    // nothing.
    xml_document owned(document);
    if (!owned) return true;
    for (xmlNode* root = xmlDocGetRootElement(document); root; root = root->next) {
        if (!is_element(root, "publish")) continue;
        for (xmlNode* file = root->children; file; file = file->next) {
            if (!is_element(file, "file")) continue;
            ft_entry entry{};
            for (xmlNode* child = file->children; child; child = child->next) {
                if (is_element(child, "name")) {
                    if (xml_text filename = attribute(child, "filename"))
                        copy_name(entry.name, text_of(filename));
                } else if (is_element(child, "attributes")) {
                    // A damaged value gets size -1, so that the entry never matches a file.
                    uint64_t value = 0;
                    if (xml_text modified = attribute(child, "modified")) {
                        if (parse_number(text_of(modified), 16, value))
                            entry.modified = value;
                        else
                            entry.size = -1;
                    }
                    // Skipped once modified was found damaged, so the -1 stays.
                    if (xml_text size = attribute(child, "size"); size && entry.size >= 0) {
                        // Sizes above INT64_MAX are refused too, as they would turn negative in
                        // int64_t.
                        bool valid = parse_number(text_of(size), 10, value) && value <= INT64_MAX;
                        entry.size = valid ? static_cast<int64_t>(value) : -1;
                    }
                }
            }
            // Records without a name are dropped.
            if (entry.name[0] != '\0' && list.ensure()) list.push(entry);
        }
    }
    return true;
}

bool mark_unchanged_files(const char* folder, qv_vector<ft_entry>& list) {
    // Its result is not checked: a folder that cannot be listed adds nothing to the list, and the
    // records below then find fewer files.
    scan_render_cache(folder, list);
    std::string path = render_file_path(folder, SYNC_FILE_NAME);
    if (!file_exists(path.c_str())) return true;
    xml_document document = parse_sync_file(path.c_str());
    if (!document) {
        // An unreadable sync.xml is deleted, so no file is marked unchanged here.
        if (file_exists(path.c_str())) file_delete(path.c_str());
        return true;
    }
    qv_vector<ft_entry> recorded;
    // release hands the document to read_sync_list, which frees it.
    read_sync_list(recorded, document.release());
    for (uint32_t i = 0; i < recorded.count; ++i) {
        const ft_entry& record = recorded.items[i];
        ft_entry* file = nullptr;
        for (uint32_t j = 0; j < list.count && !file; ++j) {
            if (std::strcmp(list.items[j].name, record.name) == 0) file = &list.items[j];
        }
        // A record whose file is gone from the folder is removed from sync.xml; each removal reads
        // and saves the whole file again.
        if (!file) {
            update_sync_entry(path.c_str(), "", record.name, 0, 0, true);
        } else if (has_size(record) && has_size(*file) && file->size == record.size &&
                   file->modified == record.modified) {
            // Only valid, equal sizes together with the same stamp mark a file unchanged; a size
            // of -1 on either side never does.
            file->up_to_date = 1;
        }
    }
    return true;
}

bool create_sync_file(const char* path, const char* id) {
    // Checks that the libxml2 headers and the loaded library agree before first use.
    LIBXML_TEST_VERSION
    // Written into a document and saved like every later change, so that a crash never
    // leaves a partial file.
    xmlDocPtr built = nullptr;
    // xmlNewTextWriterDoc sets built to the new document, which the xml_document below then owns.
    std::unique_ptr<xmlTextWriter, xml_free_deleter> writer(xmlNewTextWriterDoc(&built, 0));
    if (!writer) return false;
    xml_document document(built);
    xmlTextWriterSetIndent(writer.get(), 1);
    xmlTextWriterSetIndentString(writer.get(), BAD_CAST "\t");
    xmlTextWriterStartDocument(writer.get(), nullptr, "UTF-8", nullptr);
    // The file starts as a single <publish id="..."/> element, indented with tabs.
    xmlTextWriterStartElement(writer.get(), BAD_CAST "publish");
    xmlTextWriterWriteAttribute(writer.get(), BAD_CAST "id", BAD_CAST id);
    xmlTextWriterEndElement(writer.get());
    xmlTextWriterEndDocument(writer.get());
    writer.reset();
    return save_xml_document(path, document.get());
}

bool update_sync_entry(const char* path, const char* id, const char* name, uint64_t modified, int64_t size,
                       bool remove) {
    // A null id or name, or an empty name, changes nothing and returns false.
    if (!id || !name || !*name) return false;
    // A missing file is first created with this id; an existing file keeps its own id.
    if (!file_exists(path) && !create_sync_file(path, id)) {
        log_error("Failed to save file <%s>", path);
        return false;
    }
    // Each call reads the whole file and saves it again, so n updates cost n full rewrites.
    xml_document document = parse_sync_file(path);
    if (!document) return false;

    for (xmlNode* root = xmlDocGetRootElement(document.get()); root; root = root->next) {
        if (!is_element(root, "publish")) continue;
        xmlNode* match = nullptr;
        for (xmlNode* file = root->children; file && !match; file = file->next) {
            if (is_element(file, "file") && names_file(file, name)) match = file;
        }
        if (match && remove) {
            xmlUnlinkNode(match);
            xmlFreeNode(match);
        } else if (match) {
            // A matching entry without an <attributes> child is left as it is.
            if (xmlNode* attributes = first_child_element(match, "attributes")) {
                set_attributes(attributes, modified, size);
            }
        } else if (!remove) {
            xmlNode* file = xmlNewChild(root, nullptr, BAD_CAST "file", nullptr);
            xmlNode* name_element = xmlNewChild(file, nullptr, BAD_CAST "name", nullptr);
            xmlSetProp(name_element, BAD_CAST "filename", BAD_CAST name);
            set_attributes(xmlNewChild(file, nullptr, BAD_CAST "attributes", nullptr), modified, size);
        }
    }
    if (!save_xml_document(path, document.get())) {
        log_error("Failed to save file <%s>", path);
        return false;
    }
    return true;
}
