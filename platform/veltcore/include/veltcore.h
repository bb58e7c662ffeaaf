// VeltCore: the core platform library every component links against (Linux form).
//
// One shared instance (libVeltCore.so) serves the host, the plug-in and every loaded
// copy of the encoder module. The free functions have C linkage so a host can find
// them by name; failures are reported by results, never by exceptions.
#pragma once

#include <cstdarg>
#include <cstdint>

extern "C" {

// ---- Life cycle -------------------------------------------------------------------
// The autorelease pool is a token kept for the callers' symmetry; it owns nothing.
void* qv_create_autorelease_pool(void);
void qv_release_autorelease_pool(void* pool);
// Each qv_closedown balances one qv_fast_initialize; the library stays usable until the last.
int qv_fast_initialize(const char* application_name, bool quiet);
void qv_closedown(void);
// Number of initialisations not yet balanced by a closedown.
int qv_initialize_count(void);

// ---- Messages ---------------------------------------------------------------------
// printf-style lines to standard error with a level prefix. msgcont continues the
// message before it and shares that message's level.
enum qv_msg_level { QV_MSG_ERROR = 0, QV_MSG_WARN = 1, QV_MSG_INFO = 2, QV_MSG_DEBUG = 3 };
void msgerror(const char* format, ...) __attribute__((format(printf, 1, 2)));
void msgwarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
void msgcont(const char* format, ...) __attribute__((format(printf, 1, 2)));
void msgdebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Verbosity: messages above this level are not printed (default QV_MSG_INFO, or the
// value of VELTCORE_MSG_LEVEL).
int msg_getlevel(void);
void msg_setlevel(int level);

// ---- Threads ----------------------------------------------------------------------
// Runs function(argument) on a new thread named `name` (cut to 15 characters).
// Returns an id above 0, or -1 when the thread could not be started.
int mp_start_thread(const char* name, int (*function)(void*), void* argument);
// Waits for the thread to end. Only -1 (no limit) is supported as the time limit.
// Returns the thread function's result, or -1 for an unknown id.
int mp_join_thread(int id, int timeout_ms);

// ---- Locks and waits --------------------------------------------------------------
typedef struct __mutex_str __mutex_str;
typedef struct __cond_str __cond_str;
__mutex_str* mp_new_mutex(int kind, int spin);  // callers pass (0, 0); recursive locking is not supported
void mp_get_mutex(__mutex_str* mutex);
void mp_release_mutex(__mutex_str* mutex);
void mp_delete_mutex(__mutex_str* mutex);
__cond_str* mp_new_cond(void);
void mp_signal_cond(__cond_str* cond);  // wakes every waiter
void mp_delete_cond(__cond_str* cond);
// Called with the mutex held; releases it during the wait and holds it again on return.
// Returns 1 when signalled, 0 on time-out.
int mp_cond_timedwait(__cond_str* cond, __mutex_str* mutex, int64_t nanoseconds);
void mp_timedwait(int64_t nanoseconds);

// ---- Machine ----------------------------------------------------------------------
double mp_getclock(void);        // monotonic seconds
int mp_get_numcpu(int logical);  // 1: logical processors; 0: physical cores (best effort)
typedef struct mem_info_str {
    uint64_t total_bytes;
    uint64_t free_bytes;
} mem_info_str;
uint64_t mem_info(mem_info_str* info);  // returns the free bytes; info may be null

// ---- Files ------------------------------------------------------------------------
int file_exists(const char* path);
int file_is_directory(const char* path);
int64_t file_size(const char* path);  // -1 when the file cannot be examined
// Modification stamp in nanoseconds; only compared for equality. 0 when unknown.
uint64_t file_get_modified_ts(const char* path);
int file_delete(const char* path);  // nonzero = deleted
int file_create_directory(const char* path, bool with_parents);  // nonzero = the folder exists now
// Registers a further folder that file_find searches (the host's library folders).
void file_add_search_folder(const char* folder);
// Finds `name` (a bare name, or a path that exists as given) in the search folders:
// the folder of libVeltCore.so itself, then the registered ones. Writes the full path
// into full_path (PATH_MAX bytes) when given. Nonzero when found.
int file_find(const char* name, char* full_path);
struct fReadBuffer;
struct fWriteBuffer;
// Copies through a temporary name and a rename, so a reader of the target never sees a
// partial file. Returns 0 or more on success (bytes receives the size), negative on failure,
// with errno telling why.
int file_copy(const char* source, const char* target, bool overwrite, uint64_t& bytes, fReadBuffer* reader,
              fWriteBuffer* writer, bool keep_times);

// Listing of a folder's regular files whose names match a Windows-style wildcard
// (case ignored). Paths are full and sorted bytewise. One malloc block: free(list).
typedef struct dir_list {
    int32_t count;
    char** files;
} dir_list;
dir_list* flist_findfiles(const char* folder, const char* pattern, bool recursive);

// 64-bit file handles; (void*)-1 is failure. Files are opened with O_CLOEXEC and O_NOFOLLOW.
#define QV_IO_INVALID ((void*)-1)
void* io_open64(const char* path, int mode, bool sequential, bool direct);  // mode: 0 read, 1 write, 2 read-write
void* io_create64(const char* path, bool truncate, int64_t preallocate);       // created with mode 0600
bool io_write64(void* handle, const void* data, int64_t offset, uint64_t size);
void io_close64(void* handle);

// ---- Dynamic libraries ------------------------------------------------------------
// Two copies of one library under different file names keep separate static state.
void* qv_open_library(const char* path, int flags);
void* qv_resolve_symbol(void* library, const char* name);
void qv_close_library(void* library, bool force);

}  // extern "C"

// A point in local time; `format` writes "YYYY-MM-DD hh:mm:ss" (at most 63 characters).
class date {
public:
    date();  // now
    void format(char* out, bool with_time) const;

private:
    int64_t seconds_since_epoch_;
};
