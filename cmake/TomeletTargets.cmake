# Helpers that keep each folder's CMakeLists.txt to its sources and dependencies.

include(${CMAKE_CURRENT_LIST_DIR}/TomeletTestFolders.cmake)

# Adds every direct subfolder of `dir` that has a CMakeLists.txt, recursively
# for folders without one (src/platform/<service>, src/ui/<area>).
function(tomelet_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/${dir}
       ${PROJECT_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child ${children})
    set(path ${PROJECT_SOURCE_DIR}/${dir}/${child})
    if(IS_DIRECTORY ${path})
      if(EXISTS ${path}/CMakeLists.txt)
        add_subdirectory(${path} ${PROJECT_BINARY_DIR}/${dir}/${child})
      else()
        tomelet_add_subdirectories(${dir}/${child})
      endif()
    endif()
  endforeach()
endfunction()

# tomelet_library(<name> DEPENDS <targets...>)
# One static library from every .cpp of the calling folder (not recursive).
function(tomelet_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()

# Test programs are compiled a few sources to one translation unit (a unity
# build): each test file parses the same GoogleTest, Qt and standard headers,
# which cost more than its own code, so the batch parses them once. __FILE__
# and __LINE__ still name each test file, so a failure points where it did.
# A file whose helpers cannot share a translation unit says so with the
# source property SKIP_UNITY_BUILD_INCLUSION.
option(TOMELET_UNITY_TESTS "Compile the test programs in batches of sources" ON)
set(TOMELET_UNITY_BATCH 8 CACHE STRING "Test sources per translation unit of a unity build")

# tomelet_test(<name> LIBS <targets...> [ENV k=v...] [LABELS l...])
# One GoogleTest program from every .cpp of the calling folder; each test case
# is one CTest test so `ctest -j` spreads them over the cores. Cases named
# "Inner" are entry points a test runs in a child copy of its program, not
# tests of their own, so they are not registered.
function(tomelet_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "LIBS;ENV;LABELS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin
    UNITY_BUILD ${TOMELET_UNITY_TESTS} UNITY_BUILD_BATCH_SIZE ${TOMELET_UNITY_BATCH})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tomelet_test_support GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    TOMELET_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    TOMELET_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(TOMELET_SANITIZE)
    # Instrumented code runs several times slower (ThreadSanitizer up to
    # ten times on the OCR and encoder tests); the limit still catches a hang.
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 6")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "-*.Inner")
  # The properties are set by a file ctest reads after the discovered tests:
  # gtest_discover_tests hands a list value (two ENV entries) on as separate
  # words, so every property after it was silently lost.
  # Every test's data, settings and caches go to a folder of the build, never
  # into the home folder of whoever runs the suite (a test that needs a folder
  # of its own still sets it, after these).
  set(home ${PROJECT_BINARY_DIR}/tests/home)
  file(MAKE_DIRECTORY ${home})
  file(CHMOD ${home} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  list(PREPEND ARG_ENV XDG_CONFIG_HOME=${home}/config XDG_DATA_HOME=${home}/share
       XDG_CACHE_HOME=${home}/cache XDG_STATE_HOME=${home}/state)
  # Each test also gets a temporary folder of its own (TMPDIR).
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
  file(CONFIGURE OUTPUT ${properties} @ONLY CONTENT
"include([==[@PROJECT_SOURCE_DIR@/cmake/TomeletTestFolders.cmake]==])
if(DEFINED @name@_TESTS)
  foreach(test IN LISTS @name@_TESTS)
    tomelet_test_temporary_folder(\"\${test}\" [==[@TOMELET_TEST_TEMPORARY_ROOT@]==] folder)
    set(environment [==[@ARG_ENV@]==])
    list(APPEND environment \"TMPDIR=\${folder}\")
    set_tests_properties(\"\${test}\" PROPERTIES
      ENVIRONMENT \"\${environment}\" TIMEOUT @ARG_TIMEOUT@ LABELS [==[@ARG_LABELS@]==])
  endforeach()
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()

# tomelet_own_temporary_folders(<tests...>)
# The temporary folder of its own (TMPDIR) for each test declared with
# add_test in the calling folder, after its ENVIRONMENT is set.
function(tomelet_own_temporary_folders)
  foreach(test ${ARGN})
    tomelet_test_temporary_folder(${test} ${TOMELET_TEST_TEMPORARY_ROOT} folder)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT TMPDIR=${folder})
  endforeach()
endfunction()
