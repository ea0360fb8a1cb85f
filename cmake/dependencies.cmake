# Every third-party library comes from a Debian package (scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
# Header-only: Asio (and Beast for the project server).
find_package(Boost 1.81 REQUIRED)
find_package(TBB REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(pugixml REQUIRED)
find_package(KF5SyntaxHighlighting REQUIRED)
find_package(SDL2 REQUIRED)
# SDL's headers alone: the player opens the library itself when it shows a
# window.
add_library(qm_sdl2_headers INTERFACE)
target_include_directories(qm_sdl2_headers INTERFACE ${SDL2_INCLUDE_DIRS})
find_package(zstd QUIET)

pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo cairo-pdf pixman-1)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0)
# SVG text is laid out through Pango: its per-thread font map takes our
# private fontconfig configuration.
pkg_check_modules(PANGO REQUIRED IMPORTED_TARGET pangocairo pangoft2)
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(SPNG REQUIRED IMPORTED_TARGET spng)
# ISA-L's igzip compresses the PNG frames we write; libspng decodes.
pkg_check_modules(ISAL REQUIRED IMPORTED_TARGET libisal)
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# libzip's headers alone: the zip reader opens the library itself at its
# first read.
add_library(qm_libzip_headers INTERFACE)
target_include_directories(qm_libzip_headers INTERFACE ${LIBZIP_INCLUDE_DIRS})
target_compile_options(qm_libzip_headers INTERFACE ${LIBZIP_CFLAGS_OTHER})
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
if(NOT TARGET zstd::libzstd_shared)
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  add_library(qm_zstd INTERFACE)
  target_link_libraries(qm_zstd INTERFACE PkgConfig::ZSTD)
else()
  add_library(qm_zstd INTERFACE)
  target_link_libraries(qm_zstd INTERFACE zstd::libzstd_shared)
endif()

if(QM_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(QM_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The picture, zip and font helpers under tests/support (shared by tests and
# benchmarks) call these libraries themselves.
add_library(qm_test_support INTERFACE)
target_link_libraries(qm_test_support INTERFACE PkgConfig::SPNG PkgConfig::TURBOJPEG PkgConfig::ZLIB qm_zstd
  PkgConfig::FONTCONFIG PkgConfig::CAIRO)
