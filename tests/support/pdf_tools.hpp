#pragma once
// Reading PDF documents back with poppler's command-line tools: page sizes
// from pdfinfo, pages as pixels from pdftoppm (one pixel per point at 72
// dpi, on white paper), image objects from pdfimages. Every document read
// here is first checked by qpdf, which, unlike the viewers, also notes what
// they forgive (a key twice in one dictionary, a broken cross-reference).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace qm_test {

// Whether `qpdf --check` finds the document well-formed: it exits 0 only
// without errors and without warnings.
inline ::testing::AssertionResult pdf_well_formed(const std::string& pdf) {
  const RunResult r = run_program("/usr/bin/qpdf", {"--check", pdf});
  if (r.status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "qpdf --check " << pdf << " exits " << r.status << ":\n"
                                       << r.out << r.err;
}

// The same for a document in memory.
template <class Bytes>
::testing::AssertionResult pdf_bytes_well_formed(const Bytes& bytes) {
  TempDir dir;
  const std::string path = dir / "checked.pdf";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return pdf_well_formed(path);
}

struct PageSize {
  double width = 0, height = 0;
  friend bool operator==(const PageSize&, const PageSize&) = default;
};

// Every page's size in points, in page order; none when pdfinfo fails.
inline std::optional<std::vector<PageSize>> pdf_page_sizes(const std::string& pdf) {
  EXPECT_TRUE(pdf_well_formed(pdf));
  const RunResult r = run_program("/usr/bin/pdfinfo", {"-f", "1", "-l", "100000", pdf});
  if (r.status != 0) return std::nullopt;
  std::vector<PageSize> pages;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    int n = 0;
    PageSize s;
    if (std::sscanf(line.c_str(), "Page %d size: %lf x %lf pts", &n, &s.width, &s.height) == 3) {
      pages.push_back(s);
    }
  }
  return pages;
}

struct RgbImage {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, row-major

  std::vector<int> pixel(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// Page `page` (from 1) rasterised by pdftoppm at 72 dpi.
inline std::optional<RgbImage> pdf_page_pixels(const std::string& pdf, int page) {
  EXPECT_TRUE(pdf_well_formed(pdf));
  const std::string n = std::to_string(page);
  const RunResult r = run_program("/usr/bin/pdftoppm", {"-r", "72", "-f", n, "-l", n, pdf});
  if (r.status != 0) return std::nullopt;
  // P6 <width> <height> 255 <pixels>
  std::istringstream in(r.out);
  std::string magic;
  unsigned w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  if (magic != "P6" || maxval != 255) return std::nullopt;
  in.get();
  RgbImage img;
  img.width = w;
  img.height = h;
  const std::size_t offset = static_cast<std::size_t>(in.tellg());
  if (r.out.size() < offset + std::size_t{w} * h * 3) return std::nullopt;
  img.rgb.assign(r.out.begin() + static_cast<std::ptrdiff_t>(offset), r.out.end());
  img.rgb.resize(std::size_t{w} * h * 3);
  return img;
}

// pdfimages -list: the number of image rows (images and soft masks drawn,
// counted per page) and the set of distinct object numbers behind them.
struct PdfImageList {
  int uses = 0;
  std::set<int> objects;
  std::map<int, std::pair<int, int>> sizes;  // width and height by object
};

inline std::optional<PdfImageList> pdf_images(const std::string& pdf) {
  EXPECT_TRUE(pdf_well_formed(pdf));
  const RunResult r = run_program("/usr/bin/pdfimages", {"-list", pdf});
  if (r.status != 0) return std::nullopt;
  PdfImageList list;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    int page = 0, num = 0, w = 0, h = 0, object = 0;
    char type[16] = {};
    if (std::sscanf(line.c_str(), "%d %d %15s %d %d %*s %*d %*d %*s %*s %d", &page, &num, type, &w, &h,
                    &object) == 6 &&
        std::string(type) == "image") {
      ++list.uses;
      list.objects.insert(object);
      list.sizes[object] = {w, h};
    }
  }
  return list;
}

}  // namespace qm_test
