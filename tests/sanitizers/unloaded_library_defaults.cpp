// AddressSanitizer defaults for programs that load the plug-in (linked in only in the address tree,
// by lumenra_quiet_unloaded_library_leaks).
//
// The plug-in loads its AAC library at run time and unloads it when the last instance goes.
// Libraries that library pulls in (FFmpeg's dependencies, among them libgomp and pixman) allocate in
// their initializers and keep the blocks in their own globals; once unloaded, those blocks look leaked
// and their frames cannot be symbolized any more. The suppression matches the loader's initializer
// frame instead, which needs the slow unwinder: the fast one stops in libraries built without frame
// pointers. It costs every allocation a full unwind, so other programs go without it. Settings in
// ASAN_OPTIONS / LSAN_OPTIONS still override these.

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" const char* __lsan_default_suppressions() { return "leak:_dl_init\n"; }
