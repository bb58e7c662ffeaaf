# Builds the H.264 parser fuzz target with clang's libFuzzer, makes a seed corpus of x264 streams
# and fuzzes for a short time. Exits 77 (skipped) when clang or its fuzzer runtime is missing.
#   cmake -DSOURCE_DIR=<repo> -DWORK_DIR=<dir> -DCLANG=<clang++> -DSECONDS=<n> -P run_fuzz.cmake
if(NOT CLANG)
  message("clang++ not found: fuzzing skipped")
  cmake_language(EXIT 77)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/seeds ${WORK_DIR}/corpus ${WORK_DIR}/findings)

set(fuzzer ${WORK_DIR}/h264_parser_fuzz)
execute_process(
  COMMAND ${CLANG} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
          -I${SOURCE_DIR}/export_plugin/src
          ${SOURCE_DIR}/export_plugin/src/h264_stream_parser.cpp
          ${SOURCE_DIR}/tests/export_plugin/h264_parser_fuzz/h264_parser_fuzz.cpp
          -o ${fuzzer}
  RESULT_VARIABLE built ERROR_VARIABLE build_errors)
if(NOT built EQUAL 0)
  if(build_errors MATCHES "libclang_rt.fuzzer|cannot find -l")
    message("clang's fuzzer runtime is missing: fuzzing skipped\n${build_errors}")
    cmake_language(EXIT 77)
  endif()
  message(FATAL_ERROR "building the fuzz target failed:\n${build_errors}")
endif()

# Seeds: small streams with every order-count type, B pyramids, fields and open GOPs.
set(recipes
  "--bframes 0"
  "--bframes 3 --b-adapt 0 --b-pyramid normal"
  "--bframes 2 --b-adapt 0 --keyint 8 --open-gop"
  "--bframes 1 --tff"
  "--profile baseline --slices 2")
set(index 0)
foreach(recipe IN LISTS recipes)
  separate_arguments(options UNIX_COMMAND "${recipe}")
  execute_process(
    COMMAND ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=25 -frames:v 12 -pix_fmt yuv420p
            -f yuv4mpegpipe -
    COMMAND x264 --quiet --aud ${options} --demuxer y4m -o ${WORK_DIR}/seeds/stream${index}.h264 -
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "x264 could not make seed ${index} (${recipe})")
  endif()
  math(EXPR index "${index} + 1")
endforeach()

execute_process(
  COMMAND ${fuzzer} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048 -max_len=16384
          -artifact_prefix=${WORK_DIR}/findings/ ${WORK_DIR}/corpus ${WORK_DIR}/seeds
  RESULT_VARIABLE fuzzed)
if(NOT fuzzed EQUAL 0)
  message(FATAL_ERROR "the fuzzer found a problem; inputs in ${WORK_DIR}/findings")
endif()
