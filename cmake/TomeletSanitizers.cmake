# Instrumented builds, each in its own build folder:
#   TOMELET_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer
#   TOMELET_SANITIZE=thread   ThreadSanitizer
#   TOMELET_FUZZ=ON           clang, libFuzzer coverage + address + undefined;
#                             only the fuzz targets are meant to be built
set(TOMELET_SANITIZE "" CACHE STRING "address or thread: build everything instrumented")
# The whole suite is built instrumented: -O1 keeps the reports' stacks exact and
# line tables (-g1) are all a report needs, at about half the compile time of
# the default -O2 -g. Placed after the build type's flags, so they win.
set(TOMELET_SANITIZE_OPTIMISE -O1 -g1)
option(TOMELET_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(TOMELET_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOMELET_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TOMELET_SANITIZE STREQUAL "address")
  # g++ leaves float-cast-overflow out of "undefined"; coordinates and sizes
  # read from JSON and PDFs are cast from double to integers, so it is asked
  # for by name (and, like the rest, stops the test at the first report).
  add_compile_options(${TOMELET_SANITIZE_OPTIMISE} -fsanitize=address,undefined,float-cast-overflow
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  # g++ 12 with this instrumentation at -O1 reports std::function members inside
  # libstdc++'s <regex> as "may be used uninitialized"; the ordinary build, which
  # keeps the warning as an error, shows these are false positives.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(TOMELET_SANITIZE STREQUAL "thread")
  add_compile_options(${TOMELET_SANITIZE_OPTIMISE} -fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  # The same false "may be used uninitialized" of g++ 12 at -O1, here on the
  # std::variant inside JSONValue; the ordinary build keeps the check.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
elseif(NOT TOMELET_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TOMELET_SANITIZE is address or thread, not ${TOMELET_SANITIZE}")
endif()
