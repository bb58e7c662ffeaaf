# Shared helpers for the areas' CMakeLists files.
find_package(GTest REQUIRED)
include(GoogleTest)

# Disk faults: libfiu's POSIX preload library puts failure points into the C library's calls,
# which tests switch on and off. LUMENRA_FIU_RUN_WITH runs a test program as "fiu-run -x" runs a
# program, without its control pipe (RUN_WITH of lumenra_add_gtest). The sanitizer runtimes must
# come first in the process, so in those trees it is empty and the fault cases skip.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FIU REQUIRED IMPORTED_TARGET libfiu)
find_file(FIU_RUN_PRELOAD fiu_run_preload.so PATHS /usr/lib/fiu /usr/lib/x86_64-linux-gnu/fiu REQUIRED)
find_file(FIU_POSIX_PRELOAD fiu_posix_preload.so PATHS /usr/lib/fiu /usr/lib/x86_64-linux-gnu/fiu REQUIRED)
set(LUMENRA_FIU_RUN_WITH)
if(NOT LUMENRA_SANITIZE)
  set(LUMENRA_FIU_RUN_WITH RUN_WITH env FIU_CTRL_FIFO= LD_PRELOAD=${FIU_RUN_PRELOAD}:${FIU_POSIX_PRELOAD})
endif()

# Adds every sub-folder of the current folder that has a CMakeLists.txt.
function(lumenra_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Programs that load the plug-in's AAC library and unload it again take the leak settings of
# tests/sanitizers/unloaded_library_defaults.cpp in the address tree. Only those: the settings
# slow every allocation down (OpenSSL loading the system's authorities takes seconds with them).
function(lumenra_quiet_unloaded_library_leaks target)
  if(LUMENRA_SANITIZE MATCHES "address")
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sanitizers/unloaded_library_defaults.cpp)
  endif()
endfunction()

# lumenra_add_gtest(NAME SOURCES a.cpp b.cpp LIBS x y [LABELS l] [TIMEOUT s] [RUN_WITH command...]
#                   [UNLOADS_AAC_LIBRARY])
# Builds a GoogleTest program into build/tests and registers each of its tests with CTest.
# RUN_WITH names a command that runs the program (for listing its tests too), for example env
# with variables the program must start with. UNLOADS_AAC_LIBRARY marks programs that load the
# plug-in, whose AAC library is unloaded with its last instance.
function(lumenra_add_gtest name)
  cmake_parse_arguments(T "UNLOADS_AAC_LIBRARY" "TIMEOUT" "SOURCES;LIBS;LABELS;RUN_WITH" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_UNLOADS_AAC_LIBRARY)
    lumenra_quiet_unloaded_library_leaks(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(T_RUN_WITH)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_RUN_WITH}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Each property holds one value: gtest_discover_tests splits list values apart.
  set(properties TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "LUMENRA_BUILD_DIR=${CMAKE_BINARY_DIR}"
      ENVIRONMENT_MODIFICATION "LUMENRA_SOURCE_DIR=set:${CMAKE_SOURCE_DIR}")
  if(T_LABELS)
    list(APPEND properties LABELS ${T_LABELS})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()
