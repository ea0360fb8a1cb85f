/*
 * Opens the system zip library once per process and fills the shared function table g_library;
 * every call to load_libzip returns that first outcome, and library() hands out the table.
 */
#include "archive/zip_library.hpp"

#include <mutex>

#include "platform/system_library.hpp"

namespace archive::libzip {

namespace {

Library g_library;
std::once_flag g_once;
common::Status g_loaded;

common::Status open_library() {
  QM_TRY(const platform::SystemLibrary zip, platform::SystemLibrary::open(kLibraryName, "zip"));
// On the first function the library lacks, the table is reset to empty and that failure is
// returned.
#define QM_ZIP_FIND(name)                                                           \
  if (common::Status found = zip.find(g_library.name, "zip_" #name); !found.ok()) { \
    g_library = Library{};                                                          \
    return found;                                                                   \
  }
  QM_ZIP_FUNCTIONS(QM_ZIP_FIND)
#undef QM_ZIP_FIND
  return {};
}

}  // namespace

common::Status load_libzip() {
  std::call_once(g_once, [] { g_loaded = open_library(); });
  return g_loaded;
}

const Library& library() {
  return g_library;
}

}  // namespace archive::libzip
