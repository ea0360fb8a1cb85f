// One animation renders the same where its fonts are installed and where
// they come by `--font-dir`: fallback ranks both alike. The real fonts
// (Noto, Noto CJK, Noto Color Emoji, Inter) are installed for one run by a
// fontconfig configuration of the test's own and given by `--font-dir` to
// the other; the frames, text that falls back in many families, styles,
// scripts and presentations, must be the same bytes.

#include "support/installed_fonts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "support/files.hpp"
#include "support/real_fonts.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using qm_test::TempDir;

struct Line {
  std::string family;
  std::u32string text;
  int weight = 400;
  bool italic = false;
};

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) common::append_utf8(out, c);
  return out;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// One frame, a text node per line, 12 px text one under the other.
std::string animation(const std::vector<Line>& lines) {
  std::string nodes, roots;
  int y = 4, id = 1;
  for (const Line& l : lines) {
    const std::string style =
        R"("fill_color": "black", "stroke_color": "", "stroke_width": 0, "alpha": 1, "font": )" +
        json_string(l.family) + R"(, "font_size": 12, "font_weight": )" + std::to_string(l.weight) +
        R"(, "italic": )" + (l.italic ? "true" : "false");
    if (!nodes.empty()) nodes += ",\n", roots += ", ";
    roots += std::to_string(id);
    nodes += R"({"id": )" + std::to_string(id) + R"(, "kind": "text", "x": 4, "y": )" + std::to_string(y) +
             R"(, "z_level": 0, )" + style + R"(, "children": [)" + std::to_string(id + 1) + "]},\n";
    nodes += R"({"id": )" + std::to_string(id + 1) + R"(, "kind": "t_span", "text": )" +
             json_string(utf8(l.text)) + ", " + style + "}";
    const int rows = 1 + static_cast<int>(std::count(l.text.begin(), l.text.end(), U'\n'));
    y += 18 * rows;
    id += 2;
  }
  return R"({"scene": {"frames": 1, "fill_color": "white", "width": 1100, "height": )" +
         std::to_string(y + 4) + R"(, "children": [)" + roots + "]},\n\"nodes\": [" + nodes + "]}";
}

// Every code point of U+2190–U+2BFF and U+1F300–U+1F6FF, 64 to a row.
std::u32string symbols() {
  std::u32string out;
  int n = 0;
  for (auto [first, last] : {std::pair<char32_t, char32_t>{0x2190, 0x2BFF}, {0x1F300, 0x1F6FF}}) {
    for (char32_t c = first; c <= last; ++c) {
      out += c;
      if (++n % 64 == 0) out += U'\n';
    }
  }
  return out;
}

TEST(InstalledAndRegisteredFonts, RenderTheSameFrames) {
  TempDir dir;
  const std::u32string scripts = U"中文 あいう カナ 가나다 ไทย ก\u0E35\u0E48 कि বাংলা ខ្មែរ Ⓐⓑ①";
  const std::u32string emoji =
      U"😀 ☕ ⌚ ⌛ ⏩ ❤\uFE0F ❤ ☕\uFE0E 👍🏽 🇫🇷 1\uFE0F\u20E3 "
      U"👨\u200D👩\u200D👧 "
      U"🏴\U000E0067\U000E0062"
      U"\U000E0073\U000E0063\U000E0074\U000E007F";
  std::vector<Line> lines = {{"DejaVu Sans", symbols()},
                             {"DejaVu Sans", scripts},
                             {"DejaVu Sans", scripts, 700},
                             {"DejaVu Serif", scripts, 400, true},
                             {"DejaVu Sans Mono", U"\u1E9E x\u0346 \u20BF " + scripts},
                             {"DejaVu Sans", emoji}};
  for (const char* family : {"URW Gothic", "Z003", "C059", "DejaVu Serif", "P052", "Liberation Mono"}) {
    lines.push_back({family, U"\u20BF \u1E9E x\u0346 \u2318 \u2B50 \u24B6"});
  }
  const std::string json = qm_test::write_file(dir, "fallback.json", animation(lines));
  auto render = [&](const std::string& name, std::vector<std::string> args, qm_test::EnvChanges env) {
    const std::string out = dir / name;
    args.insert(args.begin(), {"render-png", json, out});
    env["QUILLMOTE_LOG"] = "warn";
    const auto r = qm_test::run_quillmote(args, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return qm_test::read_file(out + "/frame0.png");
  };
  const qm_test::InstalledFonts installed({qm_test::real_fonts_dir()});
  const std::string with_installed = render("installed", {}, {{"FONTCONFIG_FILE", installed.file()}});
  const std::string with_dir = render("registered", {"--font-dir", qm_test::real_fonts_dir()}, {});
  const std::string without = render("without", {}, {});
  ASSERT_FALSE(with_installed.empty());
  EXPECT_TRUE(with_installed == with_dir) << "the fonts installed and by --font-dir give other frames";
  EXPECT_NE(with_dir, without) << "the text falls back to the real fonts";
}

}  // namespace
