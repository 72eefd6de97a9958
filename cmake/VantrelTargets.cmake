# Each folder lists its sources by glob so that modules can be added side by side
# without touching a shared list; tests sit beside the code as *_test.cpp.

# Sources of one or more folders, recursively; EXCLUDE drops sub-folders that
# belong to another target.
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
    list(FILTER srcs EXCLUDE REGEX "^${dir}/")
  endforeach()
  set(${out} ${srcs} PARENT_SCOPE)
endfunction()

# vantrel_library(<target> DIR <dir>... [EXCLUDE <dir>...] [DEPS ...])
function(vantrel_library target)
  cmake_parse_arguments(ARG "" "" "DIR;EXCLUDE;DEPS;PRIVATE_DEPS" ${ARGN})
  vantrel_glob_sources(srcs DIRS ${ARG_DIR} PATTERNS *.cpp *.c EXCLUDE ${ARG_EXCLUDE})
  list(FILTER srcs EXCLUDE REGEX "_(test|gputest|guitest|e2etest|bench)\\.cpp$")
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

# vantrel_tests(<name> DIR <dir> LABEL <label> PATTERN <suffix> DEPS ... [MAIN <file>])
# One test program per folder and kind keeps link time low; CTest sees each case.
function(vantrel_tests name)
  if(NOT VANTREL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;PATTERN;MAIN" "DIR;EXCLUDE;DEPS" ${ARGN})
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
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT ARG_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    VANTREL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTREL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 300
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
