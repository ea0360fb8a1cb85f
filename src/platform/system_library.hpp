#pragma once
// Shared objects that we open ourselves when a run first needs them, rather
// than name them to the linker: a library of the system that only one
// command or one kind of input uses (the window library for `play`, the zip
// library for packages and OpenRaster pictures) then costs the other runs
// nothing at start-up, and so do our own modules (modules.hpp).
//
// A system library is used through a table of its functions: a struct that
// lists each of them once, by the library's own name, with
// QM_LIBRARY_FUNCTIONS, and that `library_functions` fills:
//
//   #define QM_ZIP_FUNCTIONS(F) F(zip_fdopen) F(zip_fread) …
//   struct ZipFunctions {
//     static constexpr const char* kSoname = "libzip.so.4";
//     static constexpr const char* kWhat = "zip";
//     QM_LIBRARY_FUNCTIONS(QM_ZIP_FUNCTIONS)
//   };
//   QM_TRY(const ZipFunctions* zip, platform::library_functions<ZipFunctions>());
//   zip->zip_fread(file, buffer, size);

#include "common/result.hpp"

namespace platform {

// Opens the shared object at `path` (a file name alone is looked up as the
// loader looks up libraries) and keeps it open until the process ends: its
// threads and handlers may run as long as it does. Bound lazily, as the
// executable's own libraries are: binding every call of a library's own
// libraries up front costs more than most runs use. Fails with the loader's
// reason.
common::Result<void*> open_shared_object(const char* path);
// The address of `symbol` in an object opened so, or null.
void* shared_object_symbol(void* handle, const char* symbol);

class SystemLibrary {
 public:
  // Opens the library by its soname. Fails with "cannot load the WHAT
  // library SONAME: " and the loader's reason; `soname` and `what` must
  // outlive the object.
  static common::Result<SystemLibrary> open(const char* soname, const char* what);

  // Points `function` at the library's `symbol`; fails with
  // "the WHAT library SONAME has no SYMBOL".
  template <class F>
  common::Status find(F*& function, const char* symbol) const {
    void* found = shared_object_symbol(handle_, symbol);
    if (!found) return missing(symbol);
    function = reinterpret_cast<F*>(found);
    return {};
  }

 private:
  SystemLibrary(void* handle, const char* soname, const char* what)
      : handle_(handle), soname_(soname), what_(what) {}
  [[nodiscard]] common::Error missing(const char* symbol) const;

  void* handle_;
  const char* soname_;
  const char* what_;
};

// The table `Table` (see above) of its library's functions, opened and
// filled once per process at the first call, whichever thread makes it;
// later calls give the first call's outcome: the table, or the failure of
// SystemLibrary::open or find.
template <class Table>
const common::Result<const Table*>& library_functions() {
  // Never destroyed: the library's threads may call back until the end.
  static const common::Result<const Table*>* const loaded = [] {
    auto* table = new Table;
    common::Status found = [&]() -> common::Status {
      QM_TRY(const SystemLibrary library, SystemLibrary::open(Table::kSoname, Table::kWhat));
      return table->find_all(library);
    }();
    if (!found) {
      delete table;
      return new common::Result<const Table*>(std::move(found).error());
    }
    return new common::Result<const Table*>(table);
  }();
  return *loaded;
}

}  // namespace platform

// The members of a function table: a pointer for each function that `list`
// names (`list(F)` applies F to each name), and `find_all`, which points
// every one at the library's function of that name.
#define QM_LIBRARY_FUNCTIONS(list)                                                                       \
  list(QM_LIBRARY_FUNCTION_POINTER_) common::Status find_all(const ::platform::SystemLibrary& library) { \
    list(QM_LIBRARY_FUNCTION_FIND_) return {};                                                           \
  }
#define QM_LIBRARY_FUNCTION_POINTER_(name) decltype(&::name) name = nullptr;
#define QM_LIBRARY_FUNCTION_FIND_(name) QM_TRY_VOID(library.find(name, #name));
