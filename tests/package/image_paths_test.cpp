// The writer's lexical rules for image paths: one entry per file however its
// path is written, and the entry's extension.

#include "package/image_paths.hpp"

#include <gtest/gtest.h>

namespace {

using package::image_entry_name;
using package::image_extension;
using package::lexical_path_key;
using package::resolve_image_path;

// Keys a path as the writer does, resolving it first and then reducing it lexically, so the tests
// below compare what would become one package entry.
std::string key_of(const std::string& path) {
  return lexical_path_key(resolve_image_path(path).native());
}

TEST(ImagePaths, ResolvedAgainstTheCurrentDirectoryUnlessAbsolute) {
  EXPECT_EQ(resolve_image_path("img/a.png").string(), "./img/a.png");
  EXPECT_EQ(resolve_image_path("").string(), "./");
  EXPECT_EQ(resolve_image_path("/abs/a.png").string(), "/abs/a.png");
}

// Backslashes, a leading "./", doubled or trailing slashes and an inner "./" fold away; letter
// case, "..", a leading slash, a trailing dot and spaces keep a path apart, as ".." is not
// collapsed against the directory before it.
TEST(ImagePaths, OneFileHoweverItsPathIsWritten) {
  const char* same[] = {"img/a.png", "img\\a.png", "./img/a.png", "img//a.png", "img/./a.png", "img/a.png/"};
  for (const char* p : same) EXPECT_EQ(key_of(p), key_of("img/a.png")) << p;
  const char* other[] = {"IMG/a.png",  "../x/img/a.png", "img/../img/a.png",
                         "/img/a.png", "img/a.png.",     "img a.png"};
  for (const char* p : other) EXPECT_NE(key_of(p), key_of("img/a.png")) << p;
  EXPECT_EQ(key_of("/abs//x"), key_of("/abs/./x"));
  EXPECT_EQ(key_of(""), key_of("."));
}

TEST(ImagePaths, ExtensionRule) {
  struct Case {
    const char* path;
    const char* entry;  // for image number 7
  } cases[] = {
      {"logo", "images/7"},
      {".logo", "images/7"},  // the only dot comes first
      {"a.tar.gz", "images/7.gz"},
      {"Logo.PNG", "images/7.PNG"},
      {"old.dir/logo", "images/7"},
      {"old.dir\\logo", "images/7"},
      {"name.", "images/7."},  // the empty extension
      {"...", "images/7."},
      {"img/a.png/", "images/7.png"},
      {"img/a.png/.", "images/7.png"},
      {"img/..", "images/7"},
      {".", "images/7"},
      {"", "images/7"},
      {"/", "images/7"},
      {"dir/ünï.çödé", "images/7.çödé"},
  };
  // The extension is what follows the last dot of the last component, after a trailing "/" or "/."
  // is dropped; dots in directory names are ignored, a leading dot alone gives none, and bytes
  // past ASCII are kept as they are.
  for (const Case& c : cases) EXPECT_EQ(image_entry_name(7, c.path), c.entry) << c.path;
  // A trailing dot gives an empty extension, distinct from none, which is why "name." keeps its
  // dot in the entry name.
  EXPECT_EQ(image_extension("name."), std::optional<std::string>(""));
  EXPECT_EQ(image_extension("logo"), std::nullopt);
}

}  // namespace
