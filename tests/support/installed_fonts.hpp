#pragma once
// Fonts "installed" for a test without touching the machine: a fontconfig
// configuration of the test's own, the system's configuration (its rules
// and font folders) with font directories added and a cache directory of
// its own. A child process takes it by FONTCONFIG_FILE; `load` gives it to
// the test itself, to ask fontconfig what it would choose.
//
//   qm_test::InstalledFonts fonts({qm_test::real_fonts_dir()});
//   run({exe, "render-png", ...}, {{"FONTCONFIG_FILE", fonts.file()}});

#include <fontconfig/fontconfig.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace qm_test {

class InstalledFonts {
 public:
  explicit InstalledFonts(const std::vector<std::filesystem::path>& dirs) {
    FcChar8* system = FcConfigFilename(nullptr);  // the configuration fontconfig loads by default
    std::ofstream out(file());
    out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM "
           "\"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
    out << "  <include>" << reinterpret_cast<const char*>(system) << "</include>\n";
    for (const auto& d : dirs) out << "  <dir>" << std::filesystem::absolute(d).string() << "</dir>\n";
    out << "  <cachedir>" << dir_ / "cache"
        << "</cachedir>\n</fontconfig>\n";
    FcStrFree(system);
  }

  // The configuration file.
  std::string file() const { return dir_ / "fonts.conf"; }

  // The configuration, its fonts scanned (the caller destroys it).
  FcConfig* load() const {
    FcConfig* config = FcConfigCreate();
    if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file().c_str()), FcTrue) ||
        !FcConfigBuildFonts(config)) {
      FcConfigDestroy(config);
      return nullptr;
    }
    return config;
  }

 private:
  TempDir dir_;
};

}  // namespace qm_test
