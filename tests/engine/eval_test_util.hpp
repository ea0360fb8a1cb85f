#pragma once
// Helpers of the evaluator tests: small animations from JSON text, node
// texts with every required key, and the scenes they evaluate to.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "engine/animdef.hpp"
#include "engine/eval.hpp"
#include "engine/eval_context.hpp"
#include "support/render_context.hpp"

namespace engine::test {

// The animation of `text`; a test fails when it does not parse.
inline std::shared_ptr<const Animation> animation(std::string_view text) {
  auto r = parse_animation(text);
  EXPECT_TRUE(r.ok()) << r.error().message << "\n" << text;
  return r.ok() ? std::move(r).value() : nullptr;
}

// Keeps the comma-separated entries of `defaults` whose key `extra` does not
// give, then adds `extra`: the reader refuses a key given twice. Entries hold
// no commas outside braces and brackets.
inline std::string merge_keys(std::string_view defaults, std::string_view extra) {
  std::string out;
  std::size_t i = 0;
  while (i < defaults.size()) {
    std::size_t j = i;
    int depth = 0;
    while (j < defaults.size() && !(depth == 0 && defaults[j] == ',')) {
      if (defaults[j] == '{' || defaults[j] == '[') ++depth;
      if (defaults[j] == '}' || defaults[j] == ']') --depth;
      ++j;
    }
    std::string entry(defaults.substr(i, j - i));
    while (!entry.empty() && entry.front() == ' ') entry.erase(0, 1);
    const std::string key = entry.substr(0, entry.find(':'));
    if (extra.find(key + ":") == std::string_view::npos) {
      if (!out.empty()) out += ", ";
      out += entry;
    }
    i = j + 1;
  }
  if (!extra.empty()) {
    if (!out.empty()) out += ", ";
    out += extra;
  }
  return out;
}

// One scene whose roots are `roots` and whose nodes are `nodes` (node
// objects joined by commas); 100 by 50 on red unless `scene_keys` says else.
inline std::string one_scene(std::string_view nodes, std::string_view roots,
                             std::string_view scene_keys = "") {
  std::string keys = R"("frames": 10, "fill_color": "red", "width": 100, "height": 50, "children": )";
  keys += roots;
  return R"({"scene": {)" + merge_keys(keys, scene_keys) + R"(}, "nodes": [)" + std::string(nodes) + "]}";
}

// Node objects with every required key; `extra` adds or replaces keys.
inline std::string node_json(std::string_view kind, unsigned id, std::string_view extra = "") {
  static constexpr const char* kPos = R"("x": 0, "y": 0)";
  static constexpr const char* kSize = R"("width": 10, "height": 10)";
  static constexpr const char* kStyle =
      R"("fill_color": "blue", "stroke_color": "", "stroke_width": 0, "alpha": 1)";
  static constexpr const char* kFont =
      R"("font": "Sans", "font_size": 12, "font_weight": 400, "italic": false)";
  std::string defaults;
  auto add = [&](std::string_view keys) {
    if (!defaults.empty()) defaults += ", ";
    defaults += keys;
  };
  if (kind == "group") {
    add(kPos), add(kSize);
    add(R"("alpha": 1, "rotation": 0, "pivot_x": 0, "pivot_y": 0, "scale_x": 1, "scale_y": 1, "z_level": 0)");
    add(R"("clip_x": 0, "clip_y": 0, "clip_w": 1, "clip_h": 1, "layout": {"kind": "center"}, "children": [])");
  } else if (kind == "rect" || kind == "ellipse") {
    add(kPos), add(kSize), add(kStyle), add(R"("z_level": 0)");
  } else if (kind == "path") {
    add(kStyle), add(R"("z_level": 0, "crop_start": 0, "crop_end": 1, "children": [])");
  } else if (kind == "text") {
    add(kPos), add(kStyle), add(kFont), add(R"("z_level": 0, "children": [])");
  } else if (kind == "t_group") {
    add(kStyle), add(kFont), add(R"("children": [])");
  } else if (kind == "t_span") {
    add(kStyle), add(kFont), add(R"("text": "")");
  } else if (kind == "move" || kind == "line") {
    add(kPos);
  } else if (kind == "cubic") {
    add(kPos), add(R"("c1_x": 0, "c1_y": 0, "c2_x": 0, "c2_y": 0)");
  } else if (kind == "image") {
    add(kPos), add(kSize),
        add(R"("z_level": 0, "alpha": 1, "path": "", "keep_aspect": true, "children": [])");
  } else if (kind == "layer") {
    add(kPos), add(kSize), add(R"("z_level": 0, "alpha": 1, "layer_name": "", "children": [])");
  }
  std::string out = R"({"id": )" + std::to_string(id) + R"(, "kind": ")" + std::string(kind) + '"';
  const std::string keys = merge_keys(defaults, extra);
  if (!keys.empty()) out += ", " + keys;
  return out + "}";
}

inline std::string rect(unsigned id, std::string_view extra = "") {
  return node_json("rect", id, extra);
}
inline std::string group(unsigned id, std::string_view extra = "") {
  return node_json("group", id, extra);
}

// The scene of `text` at `frame`, or the evaluation's message.
struct Built {
  std::shared_ptr<const Animation> anim;
  common::Result<renderer_core::RenderScene> scene;
};
inline Built build(std::string_view text, std::uint32_t frame,
                   std::optional<std::size_t> index = std::nullopt) {
  auto a = animation(text);
  if (!a) return {nullptr, common::Error("bad test animation")};
  auto s = build_scene(qm_test::render_context(), *a, frame, index);
  return {a, std::move(s)};
}

// The message of a failing build, or "ok".
inline std::string message(const Built& b) {
  return b.scene.ok() ? std::string("ok") : b.scene.error().message;
}

// An evaluation context on the first scene of `text` at `frame`, for asking
// the evaluator's questions about single nodes.
class Evaluated {
 public:
  explicit Evaluated(std::string_view text, FrameId frame = 0) : anim_(animation(text)) {
    if (anim_) ctx_ = std::make_unique<EvalContext>(anim_->scenes.at(0), frame, qm_test::render_context());
  }
  [[nodiscard]] bool ok() const { return ctx_ != nullptr; }
  [[nodiscard]] const EvalContext& ctx() const { return *ctx_; }
  // The node with `id`; a test fails (and gets a placeholder) when there is none.
  [[nodiscard]] const Node& node(NodeId id) const {
    static const Node kNone;
    const Node* n = ctx_ ? ctx_->nodes.find(id) : nullptr;
    EXPECT_NE(n, nullptr) << "no node " << id;
    return n ? *n : kNone;
  }
  // The x (y) attribute of a node that has a position, evaluated guarded.
  [[nodiscard]] common::Result<double> x(NodeId id) const { return ctx_->eval_number(position(id).x); }
  [[nodiscard]] common::Result<double> y(NodeId id) const { return ctx_->eval_number(position(id).y); }

 private:
  const Position& position(NodeId id) const {
    static const Position kNone;
    const Position* p = node(id).kind.visit([](const auto& k) -> const Position* {
      if constexpr (requires { k.position; }) {
        return &k.position;
      } else {
        return nullptr;
      }
    });
    EXPECT_NE(p, nullptr) << "node " << id << " has no position";
    return p ? *p : kNone;
  }

  std::shared_ptr<const Animation> anim_;
  std::unique_ptr<EvalContext> ctx_;
};

// The value (in its shortest round-trip form: "35.0", "-0.0", "NaN") or the
// message of a result, for tables that expect either.
inline std::string text_of(const common::Result<double>& r) {
  return r.ok() ? common::f64_debug(r.value()) : r.error().message;
}
template <class A, class B>
std::string text_of(const common::Result<std::pair<A, B>>& r) {
  if (!r.ok()) return r.error().message;
  return "(" + common::f64_debug(r->first) + ", " + common::f64_debug(r->second) + ")";
}

// Captures the log lines written while it lives, filtered by `filter`.
class LogCapture {
 public:
  explicit LogCapture(std::string filter) : filter_(std::move(filter)) {
    file_ = std::tmpfile();
    common::log::install({.filter = filter_, .color = false, .output = file_});
  }
  ~LogCapture() {
    common::log::install({.filter = "off", .color = false, .output = stdout});
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Each line from its level on (the time stamp dropped), then cleared.
  std::vector<std::string> take() {
    std::fflush(file_);
    std::rewind(file_);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, n);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      const std::size_t space = line.find(' ');
      lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
      at = end + 1;
    }
    std::FILE* old = file_;
    file_ = std::tmpfile();
    common::log::install({.filter = filter_, .color = false, .output = file_});
    std::fclose(old);
    return lines;
  }

 private:
  std::FILE* file_;
  std::string filter_;
};

}  // namespace engine::test
