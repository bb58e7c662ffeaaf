// The publisher's start-up, checks, dispatch and shutdown.
#include "program/publisher_program.h"

#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/printable_name.h"
#include "program/atomic_xml_save.h"
#include "program/host_shared_block.h"
#include "program/publication_paths.h"
#include "program/publication_xml.h"
#include "program/publish_log.h"
#include "program/publisher_settings.h"
#include "veltcore.h"
#include "veltservices.h"
#include "win32ipc.h"

namespace {

// The pause after "Ready", two seconds in nanoseconds, passed to mp_timedwait.
constexpr int64_t ready_pause_ns = 2'000'000'000;
// The lock record is always written as 128 bytes; snprintf cuts a longer date and computer name or
// zero-pads a shorter one.
constexpr size_t lock_record_size = 128;

void* autorelease_pool = nullptr;
void* lock_file = QV_IO_INVALID;
// Makes shutdown_publisher run only once, so finish can be used on every exit path.
bool shut_down = false;

// The host's data: buffers of the sizes the command loop fills, wiped when the run ends.
struct HostData {
    // Each buffer is one byte larger than its character limit, giving the 261, 2049 and 2049 bytes
    // wait_host_command fills. The zero initialisation is the zeroing that function requires.
    char render_dir[PUBLISH_RENDER_DIR_CHARS + 1] = {};
    char user[PUBLISH_USER_CHARS + 1] = {};
    char password[PUBLISH_USER_CHARS + 1] = {};
    bool new_publication = false;
    // Only the credentials are wiped. explicit_bzero keeps the writes from being dropped on a
    // buffer that is about to die.
    ~HostData() {
        explicit_bzero(user, sizeof user);
        explicit_bzero(password, sizeof password);
    }
};

// Frees the document on the early returns. run_publisher frees it itself after the path and sets
// it to null, so it is not freed twice.
struct XmlDocument {
    xmlDocPtr document = nullptr;
    ~XmlDocument() {
        if (document) xmlFreeDoc(document);
    }
};

int finish(int exit_code) {
    shutdown_publisher();
    return exit_code;
}

// Applies the installation's settings that are not a path's own.
void apply_settings() {
    // Loaded before the block is created, because ipc_namespace and ca_file come from these
    // settings.
    set_publisher_settings(PublisherSettings::load());
    auto ca_file = publisher_settings().value("ca_file");
    if (ca_file && !ca_file->empty()) qv_http_set_ca_file(ca_file->c_str());
}

void open_log(const char* render_dir) {
    // Opened for appending, so earlier runs' lines stay. A failed fopen passes null, and the log
    // then goes to standard error.
    std::string log_path = std::string(render_dir) + "/" + LOG_FILE_NAME;
    log_init(std::fopen(log_path.c_str(), "a"));
}

bool host_data_usable(const HostData& data) {
    return data.render_dir[0] != '\0' && file_is_directory(data.render_dir) && data.user[0] != '\0' &&
           data.password[0] != '\0';
}

// Any target other than Vimeo or YouTube runs the web-service path, the only one given the
// serialised text and new_publication.
int run_path(int target, XmlDocument& xml, SerializedDocument& serialized, const HostData& data,
             const std::string& post_xml_path) {
    switch (target) {
        case PUBLISH_TARGET_VIMEO:
            return run_vimeo_path(xml.document, data.render_dir, data.user, data.password,
                                  post_xml_path.c_str());
        case PUBLISH_TARGET_YOUTUBE:
            return run_youtube_path(xml.document, data.render_dir, data.user, data.password,
                                    post_xml_path.c_str());
        default:
            return run_web_service_path(xml.document, serialized, data.user, data.password, data.render_dir,
                                        post_xml_path.c_str(), data.new_publication);
    }
}

}  // namespace

bool create_lock_file() {
    char temp_folder[261] = {};
    if (qvrv_get_temp_path(temp_folder, sizeof temp_folder) <= 0) return false;
    // The temp path and file name are joined directly, with no separator added.
    std::string path = std::string(temp_folder) + "publish.lck";
    // An existing lock file is opened and its first 128 bytes are overwritten at offset 0;
    // otherwise a new file is created.
    void* handle = file_exists(path.c_str()) ? io_open64(path.c_str(), 2, false, false)
                                             : io_create64(path.c_str(), true, 0);
    if (handle == QV_IO_INVALID) return false;
    char date_text[64] = {};
    date().format(date_text, true);
    std::string computer = win32ipc::computer_name();
    char record[lock_record_size] = {};
    std::snprintf(record, sizeof record, "%s: %s", date_text, computer.c_str());
    io_write64(handle, record, 0, sizeof record);
    // The handle stays open until shutdown_publisher closes it.
    lock_file = handle;
    return true;
}

void shutdown_publisher() {
    if (shut_down) return;
    shut_down = true;
    if (autorelease_pool) qv_release_autorelease_pool(autorelease_pool);
    autorelease_pool = nullptr;
    xml_release_texts();
    log_close();
    if (lock_file != QV_IO_INVALID) io_close64(lock_file);
    lock_file = QV_IO_INVALID;
    qv_closedown();
}

int run_publisher() {
    autorelease_pool = qv_create_autorelease_pool();
    HostData data;
    qv_fast_initialize("Publish", false);
    apply_settings();
    // The result is ignored, so the run goes on without a lock file.
    create_lock_file();

    // Without the setting, the suffix is empty and the block name is just "LumenraPublish".
    std::string ipc_namespace = publisher_settings().value("ipc_namespace").value_or("");
    // An existing object is reused; creating one fails only for an invalid suffix.
    if (!publish_shmem() && !create_publish_shmem(ipc_namespace)) {
        // The log cannot exist yet: the render folder comes through the block.
        std::fprintf(stderr, "LumenraPublish: ipc_namespace \"%s\" in %s is not valid\n",
                     ipc_namespace.c_str(), publisher_settings().source().c_str());
        return finish(1);
    }
    // The result is not checked; wait_host_command checks the block's size before each read.
    if (!publish_shmem()->mapping().is_mapped()) shmem_map();
    // Ends with 1, before any log exists, on a time-out of a Start wait or on a failed wait.
    if (!wait_host_command(data.render_dir, data.user, data.password, &data.new_publication))
        return finish(1);

    // With no render folder, log_init is never called and every log line below is dropped.
    if (data.render_dir[0] != '\0') open_log(data.render_dir);
    log_info("=========================");
    // Continues the INFO line, so it appears only when INFO passed the filter, which means only
    // with a log file.
    log_more("Starting publisher upload");
    log_more("=========================");
    log_info("Render directory: %s", printable_name(data.render_dir).c_str());
    for (const auto& problem : publisher_settings().problems()) log_error("%s", problem.c_str());
    // This first progress record overwrites the command record in the block.
    report_progress(0, "Validating server credentials", PUBLISH_STATUS_OK);

    // Checked after the log is open, so this error reaches publish.log.
    if (!host_data_usable(data)) {
        log_error("Failed to retrieve user credentials!");
        return finish(1);
    }
    // A save killed midway in an earlier run left its temporary file behind.
    remove_save_leftovers(data.render_dir);

    // Paths are built whole, never cut to a fixed buffer.
    std::string post_xml_path = std::string(data.render_dir) + "/post.xml";
    XmlDocument xml;
    // A missing or malformed file gives null and leaves target at web. The serialisation below is
    // then empty, and the run ends with the allocation error.
    xml.document = xml_read_post_file(post_xml_path);
    int target = PUBLISH_TARGET_WEB;
    if (xml.document) {
        if (!xml_get_publish_target(xml.document, &target)) {
            log_error(
                "Failed to determine the type of publication (Lumenra Web, Vimeo, YouTube). File %s might be "
                "corrupt.",
                printable_name(post_xml_path).c_str());
            return finish(1);
        }
        // Only the web path's document carries the credentials, and only in memory.
        if (target == PUBLISH_TARGET_WEB) xml_add_credentials(xml.document, data.user, data.password);
    }
    // Serialised after the credentials were added, so the text can hold the password.
    SerializedDocument serialized(xml.document);
    if (serialized.empty()) {
        log_error("XML memory allocation error");
        return finish(1);
    }
    // Read now so that every progress record written by the path carries the title.
    xml_read_texts(xml.document);

    int exit_code = run_path(target, xml, serialized, data, post_xml_path);
    // Released before the "Ready" pause, so neither the serialised text nor the document outlives
    // the path.
    serialized.release();
    xmlFreeDoc(xml.document);
    xml.document = nullptr;
    // Exit code 0 alone ends with "Ready" and the two-second pause.
    if (exit_code == 0) {
        log_info("Ready");
        mp_timedwait(ready_pause_ns);
    }
    return finish(exit_code);
}
