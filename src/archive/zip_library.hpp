#pragma once
// libzip as the zip reader (zip_reader.cpp) uses it, opened at run time:
// only packages and OpenRaster pictures are read through it, and libzip
// brings libcrypto, libbz2 and liblzma, which every other run would
// otherwise map and relocate at start-up. The reader calls libzip by
// libzip's own names; with this header included, each of them goes through
// the table that `load_libzip` fills.

#include <zip.h>

#include "common/result.hpp"

// Every libzip function the reader calls, without the "zip_" prefix.
#define QM_ZIP_FUNCTIONS(X) \
  X(discard)                \
  X(error_code_zip)         \
  X(error_fini)             \
  X(error_init)             \
  X(error_init_with_code)   \
  X(error_strerror)         \
  X(fclose)                 \
  X(fdopen)                 \
  X(file_get_error)         \
  X(fopen_index)            \
  X(fread)                  \
  X(get_error)              \
  X(get_name)               \
  X(get_num_entries)        \
  X(name_locate)            \
  X(open_from_source)       \
  X(source_buffer_create)   \
  X(source_free)            \
  X(stat_index)             \
  X(stat_init)

namespace archive::libzip {

struct Library {
#define QM_ZIP_POINTER(name) decltype(&::zip_##name) name = nullptr;
  QM_ZIP_FUNCTIONS(QM_ZIP_POINTER)
#undef QM_ZIP_POINTER
};

// The name the library is opened by (its soname).
inline constexpr const char* kLibraryName = "libzip.so.4";

// Opens the library and finds every function, once per process; later
// calls give the first call's outcome. Fails with a message naming the
// library and the loader's reason.
common::Status load_libzip();

// The functions; only after `load_libzip` has succeeded.
const Library& library();

}  // namespace archive::libzip

#define zip_discard (::archive::libzip::library().discard)
#define zip_error_code_zip (::archive::libzip::library().error_code_zip)
#define zip_error_fini (::archive::libzip::library().error_fini)
#define zip_error_init (::archive::libzip::library().error_init)
#define zip_error_init_with_code (::archive::libzip::library().error_init_with_code)
#define zip_error_strerror (::archive::libzip::library().error_strerror)
#define zip_fclose (::archive::libzip::library().fclose)
#define zip_fdopen (::archive::libzip::library().fdopen)
#define zip_file_get_error (::archive::libzip::library().file_get_error)
#define zip_fopen_index (::archive::libzip::library().fopen_index)
#define zip_fread (::archive::libzip::library().fread)
#define zip_get_error (::archive::libzip::library().get_error)
#define zip_get_name (::archive::libzip::library().get_name)
#define zip_get_num_entries (::archive::libzip::library().get_num_entries)
#define zip_name_locate (::archive::libzip::library().name_locate)
#define zip_open_from_source (::archive::libzip::library().open_from_source)
#define zip_source_buffer_create (::archive::libzip::library().source_buffer_create)
#define zip_source_free (::archive::libzip::library().source_free)
#define zip_stat_index (::archive::libzip::library().stat_index)
#define zip_stat_init (::archive::libzip::library().stat_init)
