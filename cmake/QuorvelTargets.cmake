# Shared settings of every library, test and program of the project.

set(QUORVEL_WARNINGS
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
  -Wsuggest-override -Wold-style-cast -Wformat=2 -Wvla
  -Werror=return-type)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QUORVEL_WARNINGS -Wlogical-op)
endif()

# The test build's libraries are thin archives that name their object
# files instead of holding copies: the copies doubled a build folder's
# largest part, and every worktree keeps one.
if(QUORVEL_TEST_BUILD)
  foreach(language C CXX)
    set(CMAKE_${language}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
    set(CMAKE_${language}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  endforeach()
endif()

add_library(quorvel_options INTERFACE)
target_compile_options(quorvel_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${QUORVEL_WARNINGS}>)
# The test build links many large programs full of sanitizer and debug
# sections; LLVM's linker links them in about half the time of the default
# one, with the same file:line symbolization. A machine without it links
# with the default linker.
if(QUORVEL_TEST_BUILD AND NOT QUORVEL_FUZZ)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld QUORVEL_HAVE_LLD)
  if(QUORVEL_HAVE_LLD)
    target_link_options(quorvel_options INTERFACE -fuse-ld=lld)
  endif()
  # A test build program is some 600 MB, and the tests install several into
  # temporary homes that live in memory: a fixed load address lets the linker
  # resolve the sanitizers' hundreds of thousands of data pointers itself
  # instead of leaving them as relocations, and the debug information is
  # compressed, in the objects as in the programs, so that a build tree
  # fits beside others (the sanitizers' reports still read file and line
  # from it).
  target_link_options(quorvel_options INTERFACE -no-pie -Wl,--compress-debug-sections=zlib)
endif()
# GCC collects its heap from 128 MB on, and a sanitized test file or batch
# allocates 0.7 to 2 GB that stays live until its code is written out: one
# tenth of each compile went to collections that freed little. Collecting
# only past 1 GB leaves the code generated as it was (the collector decides
# nothing about it) and takes each compile a third of a gigabyte more at
# most.
if(QUORVEL_TEST_BUILD AND NOT QUORVEL_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quorvel_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:--param=ggc-min-heapsize=1048576>)
endif()

# A sanitized test compile holds up to 2.3 GB at its peak, and the bridge
# host's test batches come due together: as many at once as the machine has
# cores ran a 24 GB machine out of memory. An optimised batch of eight files
# is not far behind. Compiles run at most as many at once as 2.5 GB each
# allows; links and everything else are left to -j.
if(CMAKE_GENERATOR MATCHES "Ninja")
  cmake_host_system_information(RESULT quorvel_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR quorvel_compile_jobs "${quorvel_memory_mb} / 2500")
  if(quorvel_compile_jobs LESS 1)
    set(quorvel_compile_jobs 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS quorvel_compile=${quorvel_compile_jobs})
  set(CMAKE_JOB_POOL_COMPILE quorvel_compile)
endif()

if(QUORVEL_FUZZ)
  # Coverage for the fuzzers in every library; the fuzzers link libFuzzer.
  # Line tables are all a finding's stack needs, at a fraction of full debug
  # information's size and compile time.
  target_compile_options(quorvel_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -gline-tables-only)
  target_link_options(quorvel_options INTERFACE -fsanitize=address,undefined)
elseif(QUORVEL_TEST_BUILD AND QUORVEL_SANITIZER STREQUAL "thread")
  # ThreadSanitizer cannot share a build with AddressSanitizer. Asio's
  # executors use std::atomic_thread_fence, which GCC warns ThreadSanitizer
  # does not model; the warning is about Asio's headers, not our code.
  target_compile_options(quorvel_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Werror> $<$<COMPILE_LANGUAGE:CXX>:-Wno-tsan>
    -fsanitize=thread -fno-omit-frame-pointer -U_FORTIFY_SOURCE -D_GLIBCXX_ASSERTIONS -g)
  target_link_options(quorvel_options INTERFACE -fsanitize=thread)
elseif(QUORVEL_TEST_BUILD AND QUORVEL_SANITIZER STREQUAL "none")
  # The suite without sanitizers, for a machine of few cores: the same
  # checks of the standard library's bounds and the same warnings as errors,
  # and no debug information, which only a debugger would read here (a
  # test's failure names its file and line itself). The sanitizers'
  # instrumentation and the line tables are over a quarter of a sanitized
  # build's compile time, and the suite runs in half the time without them.
  target_compile_options(quorvel_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Werror> -D_GLIBCXX_ASSERTIONS -g0)
elseif(QUORVEL_TEST_BUILD)
  # Line tables (-g1) are what the sanitizers' reports and backtraces read
  # (file, line and function); the types and variables of full debug
  # information only a debugger reads, and writing them out is a good part
  # of a sanitized compile and of linking its large programs.
  target_compile_options(quorvel_options INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-Werror>
    -fsanitize=address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -U_FORTIFY_SOURCE -D_GLIBCXX_ASSERTIONS -g1 -gz)
  target_link_options(quorvel_options INTERFACE -fsanitize=address,undefined)
  # GCC (and clang from 16 on) tell the code it runs under AddressSanitizer;
  # the programs' sanitizer options and the freed-memory watch look for it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_definitions(quorvel_options INTERFACE __SANITIZE_ADDRESS__=1)
  endif()
else()
  # Each function and object in a section of its own, so that a program
  # linked with --gc-sections (those started once per command) carries only
  # the code and tables its calls reach; the others link as before.
  target_compile_options(quorvel_options INTERFACE
    -fstack-protector-strong -D_FORTIFY_SOURCE=2 -ffunction-sections -fdata-sections)
  target_link_options(quorvel_options INTERFACE -Wl,-z,relro,-z,now)
  # GCC 12's optimiser inlines std::string's copies and then warns that they
  # may overlap by sizes no string can have (GCC bug 105329); the warning
  # points into the standard library's headers, never at our code. Only
  # GCC 12 has it, and only an optimised build shows it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(quorvel_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
endif()

# Most of a file's compile time goes to the same inline code of the
# standard library, the JSON library and our own headers, generated again in
# every file; compiling sixteen files as one translation unit generates it
# once for them (a sanitized batch of sixteen of the bridge host's tests
# takes a fifth less than its two halves of eight, a library's batch a
# tenth to a fifth less). The release and benchmark builds take the same
# batches as the test build, so what ships is the code the tests ran; the
# fuzz build compiles its files one by one, which catches a file that leans
# on an include of another file of its batch. The files of a batch share
# one translation unit, so their file-local helpers need names of their own
# (or a test file a namespace of its own).
function(quorvel_compile_in_batches target)
  if(NOT QUORVEL_FUZZ)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
endfunction()

# Each library exposes its headers as "<Library>/<Feature>/<Header>.hpp"
# through a folder that only holds a link to its sources, so a library can
# only include the headers of the libraries it links. A Platform layer is a
# library of its own whose headers read "Platform/<Layer>/<Header>.hpp".
# SOURCE_PATTERNS (globs under the source folder) narrows the sources to
# those matching, for two libraries that share one folder of headers, and
# EXCLUDE_SOURCES (files under the source folder) leaves out those another
# library of the folder compiles. FOLDERS makes a library of some folders of the source folder, and
# EXCLUDE_FOLDERS one of all its folders but those: such a library exposes
# only its own folders' headers, so libraries whose folders share a parent
# still include only what they link. ALONE lists files (under the source
# folder) that compile outside the batches, such as those that
# define a macro before their includes.
function(quorvel_add_library name source_dir include_link)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;SOURCE_PATTERNS;EXCLUDE_SOURCES;FOLDERS;EXCLUDE_FOLDERS;ALONE" ${ARGN})
  if(ARG_EXCLUDE_FOLDERS)
    file(GLOB children LIST_DIRECTORIES true RELATIVE ${source_dir} CONFIGURE_DEPENDS ${source_dir}/*)
    set(ARG_FOLDERS "")
    foreach(child ${children})
      if(IS_DIRECTORY ${source_dir}/${child} AND NOT child STREQUAL "tests" AND NOT child IN_LIST ARG_EXCLUDE_FOLDERS)
        list(APPEND ARG_FOLDERS ${child})
      endif()
    endforeach()
  endif()
  if(ARG_FOLDERS)
    set(ARG_SOURCE_PATTERNS "")
    foreach(folder ${ARG_FOLDERS})
      list(APPEND ARG_SOURCE_PATTERNS ${folder}/*.cpp ${folder}/*.c)
    endforeach()
  endif()
  if(ARG_SOURCE_PATTERNS)
    set(patterns "")
    foreach(pattern ${ARG_SOURCE_PATTERNS})
      list(APPEND patterns ${source_dir}/${pattern})
    endforeach()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${patterns})
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${source_dir}/*.cpp ${source_dir}/*.c)
  endif()
  list(FILTER sources EXCLUDE REGEX "/tests/")
  # The batches the library's files would take with the excluded ones among
  # them: each remaining file keeps its batch, so taking files out makes
  # no two files meet in a batch that did not before.
  set(groups "")
  if(ARG_EXCLUDE_SOURCES)
    set(batched 0)
    foreach(source ${sources})
      file(RELATIVE_PATH relative ${source_dir} ${source})
      if(relative IN_LIST ARG_ALONE)
        continue()
      endif()
      math(EXPR group "${batched} / 16")
      math(EXPR batched "${batched} + 1")
      if(NOT relative IN_LIST ARG_EXCLUDE_SOURCES)
        list(APPEND groups "${source}=${group}")
      endif()
    endforeach()
  endif()
  foreach(excluded ${ARG_EXCLUDE_SOURCES})
    list(REMOVE_ITEM sources ${source_dir}/${excluded})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
    quorvel_compile_in_batches(${name})
    if(groups AND NOT QUORVEL_FUZZ)
      set_target_properties(${name} PROPERTIES UNITY_BUILD_MODE GROUP)
      foreach(entry ${groups})
        string(REGEX REPLACE "=[0-9]+$" "" source "${entry}")
        string(REGEX REPLACE "^.*=" "" group "${entry}")
        set_source_files_properties(${source} TARGET_DIRECTORY ${name} PROPERTIES UNITY_GROUP batch_${group})
      endforeach()
    endif()
    foreach(alone ${ARG_ALONE})
      set_source_files_properties(${source_dir}/${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endforeach()
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  set(include_root ${CMAKE_BINARY_DIR}/include/${name})
  get_filename_component(link_parent ${include_root}/${include_link} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  # A build folder configured before keeps the other form: a link to the
  # whole folder is removed before links are made inside it, else they would
  # land among the sources.
  if(ARG_FOLDERS)
    if(IS_SYMLINK ${include_root}/${include_link})
      file(REMOVE ${include_root}/${include_link})
    endif()
    file(MAKE_DIRECTORY ${include_root}/${include_link})
    foreach(folder ${ARG_FOLDERS})
      file(CREATE_LINK ${source_dir}/${folder} ${include_root}/${include_link}/${folder} SYMBOLIC)
    endforeach()
  else()
    if(IS_DIRECTORY ${include_root}/${include_link} AND NOT IS_SYMLINK ${include_root}/${include_link})
      file(REMOVE_RECURSE ${include_root}/${include_link})
    endif()
    file(CREATE_LINK ${source_dir} ${include_root}/${include_link} SYMBOLIC)
  endif()
  target_include_directories(${name} ${scope} ${include_root})
  if(sources)
    target_link_libraries(${name} PRIVATE quorvel_options ${ARG_PRIVATE_DEPS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS})
  else()
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
endfunction()

function(quorvel_library name)
  quorvel_add_library(${name} ${CMAKE_CURRENT_SOURCE_DIR} ${name} ${ARGN})
endfunction()

# One target per layer of Platform/, named Platform<Layer>.
function(quorvel_platform_layer layer)
  quorvel_add_library(Platform${layer} ${CMAKE_CURRENT_SOURCE_DIR}/${layer} Platform/${layer} ${ARGN})
endfunction()

# The test run's folder, named for this build folder, where its tests make
# their homes and installs (TestRun.Setup below makes it), and the group of
# the run's one install of the build.
if(QUORVEL_TEST_BUILD)
  string(SHA256 quorvel_run_tag "${CMAKE_BINARY_DIR}")
  string(SUBSTRING "${quorvel_run_tag}" 0 10 quorvel_run_tag)
  set(QUORVEL_TEST_RUN /tmp/quorvel-run.${quorvel_run_tag})
  set(QUORVEL_TEST_RUN_GROUP quorvel-run-${quorvel_run_tag})
endif()

# One test executable per library, built from its tests/ folder; every test
# runs in a fresh home of its own through scripts/test-env.sh, and the test
# main refuses to start anywhere else. THREAD_TESTS lists the gtest filter
# patterns ("Suite.*") of the tests that start threads or processes; they get
# the CTest label "threads", which `make tsan` runs. LONG_TESTS lists those,
# among the thread tests, that move enough data to need up to ten minutes.
# INSTALL_TESTS lists those that install the build
# (TemporaryInstall): they run once the run's one install is made, and each
# makes a view of it. ALONE lists test files (under tests/) that compile
# outside the batches below, such as those including Xlib, whose macros
# (Status, Bool, None) would rewrite every file after them in a batch.
# TESTS_DIR names the folder of the test files when it is not tests/.
function(quorvel_tests library)
  if(NOT QUORVEL_TEST_BUILD)
    return()
  endif()
  cmake_parse_arguments(ARG "POSITION_INDEPENDENT" "TESTS_DIR"
                        "DEPS;THREAD_TESTS;LONG_TESTS;INSTALL_TESTS;ALONE" ${ARGN})
  if(NOT ARG_TESTS_DIR)
    set(ARG_TESTS_DIR tests)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TESTS_DIR}/*.cpp)
  # tests/programs/ holds programs of their own that the tests start.
  list(FILTER sources EXCLUDE REGEX "/tests/programs/")
  if(NOT sources)
    return()
  endif()
  set(target ${library}Tests)
  add_executable(${target} ${sources})
  # Test files compile in batches as the libraries do (GoogleTest's inline
  # code too is generated once a batch); a file that includes a header
  # defining macros (Xlib) compiles on its own. Release and benchmark builds
  # build no tests.
  quorvel_compile_in_batches(${target})
  # A program of two batches or more reads the common headers precompiled,
  # compiled once for every such program; one that compiles
  # position-independent code (POSITION_INDEPENDENT: the widgets' programs,
  # as Qt requires) cannot read them and compiles its own.
  list(LENGTH sources count)
  if(count GREATER 16 AND ARG_POSITION_INDEPENDENT)
    quorvel_precompile_headers(HEADERS ${QUORVEL_TEST_HEADERS} TARGETS ${target})
  elseif(count GREATER 16)
    quorvel_precompile_headers(HEADERS ${QUORVEL_TEST_HEADERS} TARGETS ${target}
                               SHARED_FROM quorvel_test_headers SHARED_DEPS GTest::gtest GTest::gmock)
  endif()
  foreach(alone ${ARG_ALONE})
    set_source_files_properties(${ARG_TESTS_DIR}/${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  if(TARGET ${library})
    target_link_libraries(${target} PRIVATE ${library})
  endif()
  target_link_libraries(${target} PRIVATE quorvel_options ${ARG_DEPS}
                        GTest::gtest GTest::gmock TestSupport)
  target_compile_definitions(${target} PRIVATE
    QUORVEL_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/${ARG_TESTS_DIR}/data"
    QUORVEL_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set_target_properties(${target} PROPERTIES
    CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/test-env.sh)
  # Discovery runs the program through the emulator too, so it finds its
  # temporary home.
  set(discovery DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  set(installs ${ARG_INSTALL_TESTS})
  if(ARG_LONG_TESTS)
    _quorvel_discover_tests("${ARG_LONG_TESTS}" "" TIMEOUT 600 LABELS threads COST 1000)
  endif()
  # Long tests are discovered above, on their own.
  if(ARG_THREAD_TESTS)
    _quorvel_discover_tests("${ARG_THREAD_TESTS}" "${ARG_LONG_TESTS}" TIMEOUT 120 LABELS threads)
    _quorvel_discover_tests("*" "${ARG_THREAD_TESTS}" TIMEOUT 120)
  else()
    _quorvel_discover_tests("*" "${ARG_LONG_TESTS}" TIMEOUT 120)
  endif()
endfunction()

# The tests of `target` that match the gtest patterns `positive` and none
# of `negative`, discovered with the test properties that follow. Each runs
# in the test run's folders (the fixture quorvel_test_run, scripts/test-run.py);
# those among them that match a pattern of `installs` (the caller's
# INSTALL_TESTS) use the run's one install of the build (the fixture
# quorvel_test_install), which each needs made first. A pattern of
# `installs` is taken to lie within a positive pattern or to hold one
# (InstalledBridge.* within Installed*, or holding InstalledBridge.AStart*).
function(_quorvel_discover_tests positive negative)
  set(inside "")
  foreach(install ${installs})
    _quorvel_glob_regex(install_regex "${install}")
    foreach(pattern ${positive})
      _quorvel_glob_regex(pattern_regex "${pattern}")
      if(pattern MATCHES "^${install_regex}$")
        list(APPEND inside "${pattern}")
      elseif(install MATCHES "^${pattern_regex}$")
        list(APPEND inside "${install}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES inside)
  set(environment ENVIRONMENT QUORVEL_TEST_RUN=${QUORVEL_TEST_RUN})
  # They are the run's longest: started first (a run without the times of
  # an earlier one goes by COST), the short tests fill the slots beside
  # them instead of leaving them to run alone at the end.
  if(inside)
    _quorvel_test_filter(filter "${inside}" "${negative}")
    gtest_discover_tests(${target} ${discovery} TEST_FILTER "${filter}"
      PROPERTIES ${ARGN} ${environment} FIXTURES_REQUIRED quorvel_test_install COST 1000)
  endif()
  _quorvel_test_filter(filter "${positive}" "${negative};${installs}")
  gtest_discover_tests(${target} ${discovery} TEST_FILTER "${filter}"
    PROPERTIES ${ARGN} ${environment} FIXTURES_REQUIRED quorvel_test_run)
endfunction()

function(_quorvel_test_filter out positive negative)
  list(JOIN positive ":" filter)
  list(REMOVE_ITEM negative "")
  if(negative)
    list(JOIN negative ":" negatives)
    set(filter "${filter}-${negatives}")
  endif()
  set(${out} "${filter}" PARENT_SCOPE)
endfunction()

# A gtest pattern ("*" any text, "?" one character) as a regular expression.
function(_quorvel_glob_regex out glob)
  string(REGEX REPLACE "([][.+^$(){}|\\])" "\\\\\\1" regex "${glob}")
  string(REPLACE "*" ".*" regex "${regex}")
  string(REPLACE "?" "." regex "${regex}")
  set(${out} "${regex}" PARENT_SCOPE)
endfunction()

# Writes the libraries that `target` links itself to `direct`, and every
# library it links, directly or through others, to `closure`, one name per
# line, for a test to check which libraries a target brings in. Call it once
# every target is defined.
function(quorvel_write_link_closure target direct closure)
  get_target_property(own ${target} LINK_LIBRARIES)
  if(NOT own)
    set(own "")
  endif()
  get_target_property(own_interface ${target} INTERFACE_LINK_LIBRARIES)
  if(own_interface)
    list(APPEND own ${own_interface})
  endif()
  list(REMOVE_DUPLICATES own)
  list(JOIN own "\n" own_text)
  file(WRITE ${direct} "${own_text}\n")
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(TARGET ${current})
      get_target_property(aliased ${current} ALIASED_TARGET)
      if(aliased)
        list(APPEND pending ${aliased})
      endif()
      get_target_property(type ${current} TYPE)
      set(links "")
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${current} LINK_LIBRARIES)
        if(direct)
          list(APPEND links ${direct})
        endif()
      endif()
      get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
      if(interface)
        list(APPEND links ${interface})
      endif()
      foreach(link ${links})
        # $<LINK_ONLY:x> and other wrappers name the library inside them.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(NOT link MATCHES "^\\$<" AND NOT link MATCHES "^-")
          list(APPEND pending ${link})
        endif()
      endforeach()
    endif()
  endwhile()
  list(REMOVE_ITEM seen ${target})
  list(JOIN seen "\n" text)
  file(WRITE ${closure} "${text}\n")
endfunction()

# Every target defined in `directory` or a folder below it, into `out`.
function(quorvel_targets_below directory out)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    quorvel_targets_below(${child} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Headers that nearly every file of the larger libraries and test programs
# includes, parsed once per target instead of once per file: the standard
# library's, the JSON library's and, for the test programs, GoogleTest's.
# Only GCC's test build and the unsanitized one precompile them (clang's
# sanitized compile spends its time generating and instrumenting code, and
# saves a thirtieth with them, the unsanitized one a sixteenth); the
# release, benchmark and fuzz builds compile every file as it is written, so
# a file that leaves out an include of its own still fails there.
set(QUORVEL_COMMON_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <filesystem> <fstream> <functional> <map>
  <memory> <mutex> <optional> <set> <span> <sstream> <stdexcept> <string> <string_view>
  <system_error> <thread> <utility> <variant> <vector> <nlohmann/json.hpp>)
set(QUORVEL_TEST_HEADERS ${QUORVEL_COMMON_HEADERS} <gtest/gtest.h>)
set(QUORVEL_WIDGET_HEADERS
  <QApplication> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPointer> <QPushButton> <QTimer>
  <QVBoxLayout> <QWidget>)

# SHARED_FROM names a target that compiles the headers once for all the
# TARGETS of every call naming it, over the project's compile options and
# SHARED_DEPS (the libraries whose definitions the headers read, such as
# GoogleTest's): the headers read none of the definitions or include paths
# in which the TARGETS differ, and GCC refuses a shared header compiled with
# other options (-Winvalid-pch, an error here) rather than use it wrongly.
function(quorvel_precompile_headers)
  cmake_parse_arguments(ARG "" "SHARED_FROM" "TARGETS;HEADERS;SHARED_DEPS" ${ARGN})
  if(NOT QUORVEL_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers "")
  foreach(header ${ARG_HEADERS})
    list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  if(ARG_SHARED_FROM)
    if(NOT TARGET ${ARG_SHARED_FROM})
      set(source ${CMAKE_BINARY_DIR}/${ARG_SHARED_FROM}.cpp)
      file(CONFIGURE OUTPUT ${source} CONTENT "// Compiles the shared precompiled headers.\n")
      add_library(${ARG_SHARED_FROM} OBJECT ${source})
      target_link_libraries(${ARG_SHARED_FROM} PRIVATE quorvel_options ${ARG_SHARED_DEPS})
      target_precompile_headers(${ARG_SHARED_FROM} PRIVATE ${headers})
    endif()
    foreach(target ${ARG_TARGETS})
      target_precompile_headers(${target} REUSE_FROM ${ARG_SHARED_FROM})
    endforeach()
    return()
  endif()
  foreach(target ${ARG_TARGETS})
    target_precompile_headers(${target} PRIVATE ${headers})
  endforeach()
endfunction()
