# Each folder lists its sources by glob so that modules can be added side by side
# without touching a shared list; tests sit beside the code as *_test.cpp.

# Sources of one or more folders, recursively; EXCLUDE drops sub-folders or
# files that belong to another target.
function(vantrel_glob_sources out)
  cmake_parse_arguments(ARG "" "" "DIRS;PATTERNS;EXCLUDE" ${ARGN})
  set(srcs)
  foreach(dir ${ARG_DIRS})
    foreach(pattern ${ARG_PATTERNS})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/${pattern})
      list(APPEND srcs ${found})
    endforeach()
  endforeach()
  foreach(dir ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "^${dir}(/|$)")
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# vantrel_library(<target> DIR <dir>... [EXCLUDE <dir>...] [DEPS ...])
function(vantrel_library target)
  cmake_parse_arguments(ARG "" "" "DIR;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  vantrel_glob_sources(srcs DIRS ${ARG_DIR} PATTERNS *.cpp *.c EXCLUDE ${ARG_EXCLUDE})
  list(FILTER srcs EXCLUDE REGEX "_(test|gputest|guitest|e2etest|devtest|bench)\\.cpp$")
  list(FILTER srcs EXCLUDE REGEX "/testdata/")
  if(NOT srcs)
    # A folder whose modules have not landed yet still gives its target.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${target} STATIC ${srcs})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vantrel_label_target(<label> <target>...)
# Makes `vantrel_label_<label>` build <target>: a label's tests can then be
# built without the rest (the sanitizer build is slow enough that building only
# what a run needs matters). Whatever a test program starts must be added here
# with it.
function(vantrel_label_target label)
  set(all vantrel_label_${label})
  if(NOT TARGET ${all})
    add_custom_target(${all})
  endif()
  add_dependencies(${all} ${ARGN})
endfunction()

# vantrel_tests(<name> DIR <dir> LABEL <label> PATTERN <suffix> DEPS ... [MAIN <file>] [TEST_FILTER <expr>]
#               [RESOURCE_LOCK <name>])
# One test program per folder and kind keeps link time low; CTest sees each case
# (those TEST_FILTER, a --gtest_filter expression, lets through). Cases that hold
# one RESOURCE_LOCK never run at the same time.
function(vantrel_tests name)
  if(NOT VANTREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;PATTERN;MAIN;TEST_FILTER;RESOURCE_LOCK" "DIR;EXCLUDE;DEPS" ${ARGN})
  vantrel_glob_sources(srcs DIRS ${ARG_DIR} PATTERNS *${ARG_PATTERN} EXCLUDE ${ARG_EXCLUDE})
  if(NOT srcs)
    return()
  endif()
  set(helpers)
  foreach(dir ${ARG_DIR})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cc)
    list(APPEND helpers ${found})
  endforeach()
  list(FILTER helpers EXCLUDE REGEX "_main\\.cc$")
  add_executable(${name} ${srcs} ${helpers} ${ARG_MAIN})
  vantrel_label_target(${ARG_LABEL} ${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT ARG_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(filter)
  if(ARG_TEST_FILTER)
    set(filter TEST_FILTER ${ARG_TEST_FILTER})
  endif()
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # Tests that wait on windows, pictures and devices stretch their waits on a
  # slow or loaded machine (base/testing/test_time.h); CTest's limit is only
  # the backstop for a hang, so it leaves them that room.
  set(timeout 300)
  if(NOT ARG_LABEL STREQUAL "unit")
    set(timeout 900)
  endif()
  # A whole-program test runs the program, an X server and a software GPU that
  # each take several cores: counted as one slot, `ctest -j` would start one
  # per core and the suite would overload its own machine.
  set(processors 1)
  if(ARG_LABEL STREQUAL "e2e")
    set(processors 3)
  elseif(ARG_LABEL STREQUAL "gpu")
    set(processors 2)
  endif()
  gtest_discover_tests(${name}
    ${filter}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${timeout} PROCESSORS ${processors} ${lock}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()

# Fails the configure when a Qt target is anywhere in <target>'s link closure
# (the plain-logic libraries must build and test without Qt).
function(vantrel_assert_no_qt_in_link_closure target)
  set(pending ${target})
  set(seen)
  while(pending)
    list(POP_FRONT pending current)
    if(current IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "^Qt[0-9]*::" OR current MATCHES "(^|/)libQt[0-9]")
      message(FATAL_ERROR "${target} must not link Qt, but its link closure holds ${current}")
    endif()
    if(NOT TARGET ${current})
      continue()
    endif()
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND pending ${aliased})
    endif()
    set(links)
    get_target_property(type ${current} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND links ${direct})
      endif()
    endif()
    get_target_property(iface ${current} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(link ${links})
      # $<LINK_ONLY:X> and similar wrappers still link X.
      string(REGEX REPLACE "^\\$<[A-Z_]+:(.*)>$" "\\1" link "${link}")
      list(APPEND pending ${link})
    endforeach()
  endwhile()
endfunction()

# vantrel_fuzzer(<name> SOURCE <file> DEPS ... CORPUS <dir>...)
# A fuzz target (LLVMFuzzerTestOneInput) linked against the program's own
# libraries. With VANTREL_LIBFUZZER (a clang build) libFuzzer drives it;
# otherwise base/testing/fuzz_driver.cc does, with the same flags. Either way
# CTest replays the corpus kept in the tree and then mutates it for
# VANTREL_FUZZ_SECONDS; a finding is saved under <build>/fuzz-findings.
function(vantrel_fuzzer name)
  if(NOT VANTREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "SOURCE" "DEPS;CORPUS" ${ARGN})
  add_executable(${name} ${ARG_SOURCE})
  vantrel_label_target(unit ${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(VANTREL_LIBFUZZER)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/base/testing/fuzz_driver.cc)
  endif()
  set(corpus)
  if(VANTREL_LIBFUZZER)
    # libFuzzer adds what it finds to its first folder: one in the build.
    set(grown ${PROJECT_BINARY_DIR}/fuzz-corpus/${name})
    file(MAKE_DIRECTORY ${grown})
    list(APPEND corpus ${grown})
  endif()
  foreach(dir ${ARG_CORPUS})
    list(APPEND corpus ${CMAKE_CURRENT_SOURCE_DIR}/${dir})
  endforeach()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz-findings)
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${VANTREL_FUZZ_SECONDS} -timeout=30
      -artifact_prefix=${PROJECT_BINARY_DIR}/fuzz-findings/${name}- ${corpus}
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES LABELS unit TIMEOUT 300)
endfunction()
