#pragma once
// How the package writer treats the image paths that animations hold: where
// it reads each file, when two paths name one file, and the name of the
// file's entry in the package. All of it is lexical: nothing is looked up
// on disk. "/" and "\" both separate components, as in the paths authors
// write on either kind of system.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace package {

// "." joined with `path`: a relative path stays relative to the current
// directory, an absolute one is used as it is.
std::filesystem::path resolve_image_path(std::string_view path);

// A key under which two resolved paths are equal exactly when they name the
// same file lexically: repeated separators and "." components after the
// first do not count, ".." is a component like any other, letter case
// counts. So ./img/a.png, ./img\a.png and ./img//a.png share a key;
// ./IMG/a.png and ./../x/img/a.png do not.
std::string lexical_path_key(std::string_view resolved);

// The extension of the path's file name: the text after the last "." of its
// last component (separators at the end and "." components after the start
// do not count as components), unless that dot is the component's first
// character. None when the component has no such dot, when it is "." or
// "..", or when there is no component at all. A name ending in a dot has
// the empty extension. The letter case is kept.
std::optional<std::string> image_extension(std::string_view path);

// "images/" + number, then "." + the extension of `path` when it has one.
std::string image_entry_name(std::uint32_t number, std::string_view path);

}  // namespace package
