#pragma once
// libzip as the zip reader (zip_reader.cpp) uses it, opened at run time:
// only packages and OpenRaster pictures are read through it, and libzip
// brings libcrypto, libbz2 and liblzma, which every other run would
// otherwise map and relocate at start-up.

#include <zip.h>

#include "common/result.hpp"
#include "platform/system_library.hpp"

// Every libzip function the reader calls.
#define QM_LIBZIP_FUNCTIONS(F) \
  F(zip_discard)               \
  F(zip_error_code_system)     \
  F(zip_error_code_zip)        \
  F(zip_error_fini)            \
  F(zip_error_init)            \
  F(zip_error_init_with_code)  \
  F(zip_error_strerror)        \
  F(zip_error_system_type)     \
  F(zip_fclose)                \
  F(zip_fdopen)                \
  F(zip_file_get_error)        \
  F(zip_fopen_index)           \
  F(zip_fread)                 \
  F(zip_get_error)             \
  F(zip_get_name)              \
  F(zip_get_num_entries)       \
  F(zip_name_locate)           \
  F(zip_open_from_source)      \
  F(zip_source_buffer_create)  \
  F(zip_source_free)           \
  F(zip_stat_index)            \
  F(zip_stat_init)

namespace archive {

struct Libzip {
  static constexpr const char* kSoname = "libzip.so.4";
  static constexpr const char* kWhat = "zip";
  QM_LIBRARY_FUNCTIONS(QM_LIBZIP_FUNCTIONS)
};

// The functions, the library opened at the first call; fails with a message
// naming the library and the loader's reason.
inline const common::Result<const Libzip*>& libzip() {
  return platform::library_functions<Libzip>();
}

}  // namespace archive
