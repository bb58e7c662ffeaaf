# The fuzz targets, one line each; both the project's tree (corpus replay) and the clang tree
# (libFuzzer) read this list.
#
# A target <name> lives in tests/fuzz/<name>/: <name>_fuzz.cpp defines LLVMFuzzerTestOneInput,
# corpus/ holds its seeds and the inputs of every fault it found, and an optional <name>.dict
# is a libFuzzer dictionary. LIBS names the libraries of the code under test; SOURCES names
# source files of it (below the repository) where no library of its own exists.
lumenra_fuzz_target(host_command LIBS publisher_core)
lumenra_fuzz_target(post_xml LIBS publisher_core)
lumenra_fuzz_target(web_service_reply LIBS publisher_core)
lumenra_fuzz_target(sync_xml LIBS publisher_core)
lumenra_fuzz_target(azure_reply LIBS publisher_core)
lumenra_fuzz_target(settings LIBS publisher_core)
lumenra_fuzz_target(h264_parser SOURCES export_plugin/src/h264_stream_parser.cpp)
lumenra_fuzz_target(vimeo_reply LIBS publisher_core)
lumenra_fuzz_target(youtube_reply LIBS publisher_core)
