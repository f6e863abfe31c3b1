# Third-party libraries, found once for the whole tree as global imported
# targets. Folders link the targets they need; nothing here links anything.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
# ICU as the folders link it: shared, unless the program being linked sets
# TOMELET_STATIC_ICU, which takes the archives instead. The command line does:
# the dynamic loader's relocations and page faults for ICU's two shared
# libraries cost it about a third of a short command's time, and it calls
# little of ICU. Sanitizer builds keep the shared libraries, which their
# suppressions name.
find_library(TOMELET_ICU_I18N_ARCHIVE libicui18n.a)
find_library(TOMELET_ICU_UC_ARCHIVE libicuuc.a)
find_library(TOMELET_ICU_DATA_ARCHIVE libicudata.a)
add_library(tomelet_icu INTERFACE)
set(_tomelet_static_icu "$<BOOL:$<TARGET_PROPERTY:TOMELET_STATIC_ICU>>")
if(TOMELET_SANITIZE OR TOMELET_FUZZ OR NOT TOMELET_ICU_I18N_ARCHIVE OR NOT TOMELET_ICU_UC_ARCHIVE
   OR NOT TOMELET_ICU_DATA_ARCHIVE)
  set(_tomelet_static_icu "0")
endif()
# i18n calls into uc, uc into data: in that order a single pass resolves all.
target_link_libraries(tomelet_icu INTERFACE
  "$<${_tomelet_static_icu}:${TOMELET_ICU_I18N_ARCHIVE};${TOMELET_ICU_UC_ARCHIVE};${TOMELET_ICU_DATA_ARCHIVE};${CMAKE_DL_LIBS}>"
  "$<$<NOT:${_tomelet_static_icu}>:ICU::uc;ICU::i18n>")
target_include_directories(tomelet_icu SYSTEM INTERFACE ${ICU_INCLUDE_DIRS})
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(simdjson REQUIRED)
# simdjson as the folders link it: Debian's shared library, unless the program
# being linked sets TOMELET_SIMDJSON_ON_FIRST_USE, which takes stubs that load
# that library the first time it is called (src/platform/json). The command
# line does, and links the C++ runtime in: the shared simdjson needs the
# runtime's shared library, and loading it cost a short command about a third
# of its time, while only the commands that parse a document call simdjson.
# Sanitizer builds keep the shared libraries, which their runtime expects.
get_target_property(TOMELET_SIMDJSON_SONAME simdjson::simdjson IMPORTED_SONAME_RELWITHDEBINFO)
if(NOT TOMELET_SIMDJSON_SONAME)
  get_target_property(TOMELET_SIMDJSON_SONAME simdjson::simdjson IMPORTED_SONAME)
endif()
add_library(tomelet_simdjson INTERFACE)
set(_tomelet_simdjson_on_first_use "$<BOOL:$<TARGET_PROPERTY:TOMELET_SIMDJSON_ON_FIRST_USE>>")
if(TOMELET_SANITIZE OR TOMELET_FUZZ OR NOT TOMELET_SIMDJSON_SONAME)
  set(_tomelet_simdjson_on_first_use "0")
endif()
target_link_libraries(tomelet_simdjson INTERFACE
  "$<${_tomelet_simdjson_on_first_use}:tomelet_platform_json;-static-libstdc++;-static-libgcc>"
  "$<$<NOT:${_tomelet_simdjson_on_first_use}>:simdjson::simdjson>")
target_include_directories(tomelet_simdjson SYSTEM INTERFACE
  $<TARGET_PROPERTY:simdjson::simdjson,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(tomelet_simdjson INTERFACE
  $<TARGET_PROPERTY:simdjson::simdjson,INTERFACE_COMPILE_DEFINITIONS>)

# Each becomes PkgConfig::<NAME>.
pkg_check_modules(POPPLER REQUIRED IMPORTED_TARGET GLOBAL poppler-cpp)
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET GLOBAL libqpdf)
pkg_check_modules(TESSERACT REQUIRED IMPORTED_TARGET GLOBAL tesseract lept)
pkg_check_modules(VIPS REQUIRED IMPORTED_TARGET GLOBAL vips-cpp)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET GLOBAL libwebp)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET GLOBAL gio-2.0)
pkg_check_modules(NETTLE REQUIRED IMPORTED_TARGET GLOBAL nettle)
# Nettle as the folders link it: shared, unless the program being linked sets
# TOMELET_STATIC_NETTLE, which takes the archive instead. The command line
# does, as it does for ICU: loading the shared library cost a short command
# about a tenth of its start, for the digests and base64 it calls.
find_library(TOMELET_NETTLE_ARCHIVE libnettle.a)
add_library(tomelet_nettle INTERFACE)
set(_tomelet_static_nettle "$<BOOL:$<TARGET_PROPERTY:TOMELET_STATIC_NETTLE>>")
if(TOMELET_SANITIZE OR TOMELET_FUZZ OR NOT TOMELET_NETTLE_ARCHIVE)
  set(_tomelet_static_nettle "0")
endif()
target_link_libraries(tomelet_nettle INTERFACE
  "$<${_tomelet_static_nettle}:${TOMELET_NETTLE_ARCHIVE}>"
  "$<$<NOT:${_tomelet_static_nettle}>:PkgConfig::NETTLE>")
target_include_directories(tomelet_nettle SYSTEM INTERFACE ${NETTLE_INCLUDE_DIRS})
# Header only (XXH_INLINE_ALL): the hash is compiled into its one user.
find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET GLOBAL openblas)
pkg_check_modules(ESPEAK_NG REQUIRED IMPORTED_TARGET GLOBAL espeak-ng)
# Only to take its library messages off standard error (audio_library_messages.cpp).
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET GLOBAL alsa)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET GLOBAL gumbo)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo cairo-ft fontconfig)
if(TARGET PkgConfig::QPDF)
  # qpdf 11 warns in every translation unit unless the transition level is set.
  set_property(TARGET PkgConfig::QPDF APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS POINTERHOLDER_TRANSITION=4)
endif()

# Qt is only for the window application and its tests.
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Svg Test DBus Network PrintSupport)
set(CMAKE_AUTOMOC OFF)
