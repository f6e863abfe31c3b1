# Precompiled headers: the standard library, nlohmann/json, Qt and GoogleTest
# are parsed once per kind of target instead of once per translation unit.
#
# g++ accepts a precompiled header only where it was built with the same
# position-independence setting (-Winvalid-pch, an error under -Werror), so
# there is one header per kind: plain code, code using Qt (which asks for
# -fPIC), tests, and tests using Qt. Each is built by a small object library of
# its own that every target of that kind reuses (REUSE_FROM), so no target waits
# for another's sources.
#
# The headers are only included ahead of each source; every file still
# includes what it uses.
#
# On by default: with the test programs' unity batches it takes the cold
# build to about half its CPU. -DTOMELET_PCH=OFF parses every header in every
# translation unit again. The instrumented builds (sanitizers, fuzzing) keep
# parsing them: they were never checked against the headers.
if(TOMELET_SANITIZE OR TOMELET_FUZZ)
  set(tomelet_pch_default OFF)
else()
  set(tomelet_pch_default ON)
endif()
option(TOMELET_PCH "Precompile the heavy standard and third-party headers" ${tomelet_pch_default})

set(TOMELET_PCH_STANDARD
  <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio> <cstdlib>
  <deque> <filesystem> <fstream> <functional> <future> <limits> <map> <memory> <mutex> <optional>
  <set> <sstream> <stdexcept> <stop_token> <string> <string_view> <thread> <unordered_map>
  <unordered_set> <utility> <variant> <vector>
  <nlohmann/json.hpp>)
set(TOMELET_PCH_QT
  <QAction> <QApplication> <QEvent> <QHBoxLayout> <QLabel> <QLineEdit> <QMenu> <QMessageBox>
  <QObject> <QPainter> <QPointer> <QPushButton> <QScrollArea> <QString> <QTimer> <QToolButton>
  <QVBoxLayout> <QWidget>)
set(TOMELET_PCH_TEST <gtest/gtest.h>)

function(tomelet_pch_host name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS" ${ARGN})
  set(stub ${PROJECT_BINARY_DIR}/pch/${name}.cpp)
  file(CONFIGURE OUTPUT ${stub} CONTENT "// Only builds the precompiled header its kind of target reuses.\n")
  add_library(${name} OBJECT ${stub})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Appends the value of a target's property to a list, when it has one.
macro(tomelet_append_property list target property)
  get_target_property(tomelet_property_value ${target} ${property})
  if(tomelet_property_value)
    list(APPEND ${list} ${tomelet_property_value})
  endif()
endmacro()

# Every target the given targets take usage requirements (flags, definitions)
# from, themselves included, and the definitions and options they pass on;
# link-only dependencies give none.
function(tomelet_usage_closure out definitions_out)
  set(seen "")
  set(definitions "")
  set(queue ${ARGN})
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen OR item MATCHES "^\\$<LINK_ONLY:" OR NOT TARGET ${item})
      continue()
    endif()
    list(APPEND seen ${item})
    tomelet_append_property(queue ${item} ALIASED_TARGET)
    tomelet_append_property(queue ${item} INTERFACE_LINK_LIBRARIES)
    tomelet_append_property(definitions ${item} INTERFACE_COMPILE_DEFINITIONS)
    tomelet_append_property(definitions ${item} INTERFACE_COMPILE_OPTIONS)
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
  set(${definitions_out} ${definitions} PARENT_SCOPE)
endfunction()

function(tomelet_collect_targets out dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    tomelet_collect_targets(more ${child})
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Called once every target is defined: gives each C++ target of the tree the
# precompiled header of its kind.
function(tomelet_precompile_headers)
  if(NOT TOMELET_PCH)
    return()
  endif()
  tomelet_pch_host(tomelet_pch_plain HEADERS ${TOMELET_PCH_STANDARD}
    LIBS nlohmann_json::nlohmann_json)
  tomelet_pch_host(tomelet_pch_qt HEADERS ${TOMELET_PCH_STANDARD} ${TOMELET_PCH_QT}
    LIBS nlohmann_json::nlohmann_json Qt6::Widgets)
  target_compile_definitions(tomelet_pch_qt PRIVATE QT_NO_KEYWORDS)
  tomelet_pch_host(tomelet_pch_test HEADERS ${TOMELET_PCH_STANDARD} ${TOMELET_PCH_TEST}
    LIBS nlohmann_json::nlohmann_json GTest::gtest)
  tomelet_pch_host(tomelet_pch_test_qt HEADERS ${TOMELET_PCH_STANDARD} ${TOMELET_PCH_QT} ${TOMELET_PCH_TEST}
    LIBS nlohmann_json::nlohmann_json Qt6::Widgets GTest::gtest)
  target_compile_definitions(tomelet_pch_test_qt PRIVATE QT_NO_KEYWORDS)

  # Against the precompiled header g++ 12 reports -Warray-bounds (and, once
  # that is off, -Wstringop-overflow or -Wstringop-overread) inside
  # libstdc++'s own string code (char_traits.h's memcpy, mostly from
  # `std::string(...) + "/" + name`) in these benchmarks: a false report in a
  # system header, silent when the same file is compiled without the header.
  # The warnings stay on everywhere else.
  foreach(source
      bench/agent/docling_projection_bench.cpp
      bench/analysis/page_analysis_bench.cpp
      bench/local/local_ocr_bench.cpp
      bench/local/ocr_resolution.cpp
      bench/offline/searchable_pdf_bench.cpp
      bench/reader/figure_job_bench.cpp)
    get_filename_component(folder ${PROJECT_SOURCE_DIR}/${source} DIRECTORY)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${source})
      set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} DIRECTORY ${folder}
        PROPERTIES COMPILE_OPTIONS "-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread")
    endif()
  endforeach()

  get_directory_property(common_options DIRECTORY ${PROJECT_SOURCE_DIR} COMPILE_OPTIONS)
  tomelet_collect_targets(targets ${PROJECT_SOURCE_DIR})
  foreach(target ${targets})
    if(target MATCHES "^tomelet_pch_")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    # A shared library is built position-independent whatever it links, so
    # none of the four fits it; the tree has only a test's small probe.
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
    if(NOT sources OR own_pch)
      continue()
    endif()
    set(links "")
    tomelet_append_property(links ${target} LINK_LIBRARIES)
    tomelet_usage_closure(closure definitions ${links})
    tomelet_append_property(definitions ${target} COMPILE_DEFINITIONS)
    # Options of its own (the encoder's -fno-math-errno) or a library's
    # -pthread (_REENTRANT) change what the standard headers read, and g++
    # refuses the header for them.
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(NOT "${options}" STREQUAL "${common_options}" OR "-pthread" IN_LIST definitions)
      continue()
    endif()
    set(kind plain)
    if(closure MATCHES "(^|;)GTest::")
      set(kind test)
    endif()
    if(closure MATCHES "(^|;)Qt6::")
      # Qt's headers read differently without the keywords; the few Qt
      # targets that keep them parse Qt themselves.
      if(NOT "QT_NO_KEYWORDS" IN_LIST definitions)
        continue()
      endif()
      if(kind STREQUAL "test")
        set(kind test_qt)
      else()
        set(kind qt)
      endif()
    endif()
    set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM tomelet_pch_${kind})
  endforeach()
endfunction()
