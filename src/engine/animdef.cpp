// Reading the animation document: one element object (or an array of them)
// with its scene object and node list, read straight from the text; the keys
// of a node's kind and the expressions are read from small value trees.

#include "engine/animdef.hpp"

#include <memory>
#include <string>

#include "common/json_reader.hpp"
#include "common/utf8.hpp"
#include "engine/scene_builder.hpp"
#include "engine/values_reader.hpp"

namespace engine {
namespace {

using common::Error;
using common::Result;
using common::Status;
using common::json::Document;
using common::json::Reader;
namespace json = common::json;

// The expectation named in a length fault when the array form of an element stops after zero or
// one items.
constexpr std::string_view kRawAnimationDef = "struct RawAnimationDef with 3 elements";

// One element as read, before its scene is built: `add` in read_animation hands the builder, def
// and info to the scene build.
struct RawElement {
  SceneDef def;
  SceneBuilder builder;
  json::OwnedValue info;
};

// A member whose value is kept as a tree for a reader that needs all of the
// object's other keys.
Status keep_member(Reader& r, Reader::MapAccess& m, std::string_view key, Document& doc,
                   std::vector<Member>& out) {
  // Key and value are both taken through `doc`, which read_scene_def and read_node clear at their
  // start, so the kept members are consumed before the next object is read.
  Member member;
  member.key = r.keep(key, doc);
  member.key_offset = m.key_offset();
  QM_TRY_VOID(m.value());
  QM_TRY(const Value* v, r.read_value(doc));
  member.value = *v;
  out.push_back(member);
  return {};
}

// Every item must be a u32. The list is appended to, so callers clear it first.
Status read_u32_list(Reader& r, std::vector<std::uint32_t>& out) {
  return r.read_seq("a sequence", [&](Reader::SeqAccess& seq) -> Status {
    for (;;) {
      QM_TRY(bool more, seq.next());
      if (!more) return {};
      QM_TRY(std::uint32_t v, r.read_u32());
      out.push_back(v);
    }
  });
}

// The switch below goes by position in this array, so the order fixes cases 0..4.
constexpr std::string_view kSceneKeys[] = {"name", "frames", "fill_color", "children", "cues"};

Status read_scene_def(Reader& r, Document& doc, SceneDef& def) {
  doc.clear();
  std::vector<Member> others;
  return r.read_map("struct SceneDef", [&](Reader::MapAccess& m) -> Status {
    // seen[i] stands for kSceneKeys[i]; a second occurrence is a duplicate_field fault and does
    // not overwrite the first.
    bool seen[5] = {};
    for (;;) {
      QM_TRY(std::optional<std::string_view> key, m.next_key());
      if (!key) break;
      std::size_t i = 0;
      while (i < 5 && !json::same_key(kSceneKeys[i], *key)) ++i;
      if (i == 5) {
        QM_TRY_VOID(keep_member(r, m, *key, doc, others));
        continue;
      }
      if (seen[i]) return json::duplicate_field(kSceneKeys[i]);
      seen[i] = true;
      QM_TRY_VOID(m.value());
      switch (i) {
        case 0: {
          QM_TRY(bool null, r.read_null());
          // A null name leaves def.name unset, as an absent one does.
          if (null) {
            def.name.reset();
          } else {
            QM_TRY(std::string_view name, r.read_str());
            def.name = std::string(name);
          }
          break;
        }
        case 1: {
          QM_TRY(def.frames, r.read_u32());
          break;
        }
        case 2: {
          QM_TRY(const Value* v, r.read_value(doc));
          QM_TRY_VOID(read_expr(*v, def.fill_color));
          break;
        }
        case 3: {
          // Cleared because read_u32_list appends.
          def.children.clear();
          QM_TRY_VOID(read_u32_list(r, def.children));
          break;
        }
        default: {
          def.cues.clear();
          QM_TRY_VOID(read_u32_list(r, def.cues));
          break;
        }
      }
    }
    // name, children and cues may be absent and keep their defaults; frames and fill_color may
    // not.
    if (!seen[1]) return json::missing_field("frames");
    if (!seen[2]) return json::missing_field("fill_color");
    // The remaining members are read only now, when all of them are known.
    return read_size(others, def.size);
  });
}

// The other keys of a node and the working space of their reader, kept from
// node to node.
struct NodeScratch {
  // Reused for every node of a list so that the vectors keep their capacity instead of allocating
  // per node.
  std::vector<Member> others;
  std::vector<const Member*> pending;
};

// The careful path accepts any key order and reports duplicates and a missing id. Everything
// except id, start and end goes as a tree to read_node_kind once the object ends.
Status read_node(Reader& r, Document& doc, NodeScratch& scratch, Node& node) {
  doc.clear();
  std::vector<Member>& others = scratch.others;
  others.clear();
  return r.read_map("struct Node", [&](Reader::MapAccess& m) -> Status {
    bool id = false, start = false, end = false;
    for (;;) {
      QM_TRY(std::optional<std::string_view> key, m.next_key());
      if (!key) break;
      if (json::same_key(*key, "id")) {
        if (id) return json::duplicate_field("id");
        id = true;
        QM_TRY_VOID(m.value());
        QM_TRY(node.id, r.read_u32());
      } else if (json::same_key(*key, "start")) {
        if (start) return json::duplicate_field("start");
        start = true;
        QM_TRY_VOID(m.value());
        QM_TRY(node.start, r.read_u32());
      } else if (json::same_key(*key, "end")) {
        if (end) return json::duplicate_field("end");
        end = true;
        QM_TRY_VOID(m.value());
        // A null end leaves node.end as the caller set it (Node{} in read_node_list).
        QM_TRY(bool null, r.read_null());
        if (!null) {
          QM_TRY(std::uint32_t e, r.read_u32());
          node.end = e;
        }
      } else {
        QM_TRY_VOID(keep_member(r, m, *key, doc, others));
      }
    }
    // start may be absent and keep its default.
    if (!id) return json::missing_field("id");
    return read_node_kind(others, node.kind, scratch.pending);
  });
}

// The common form of a node at speed: "id" and "kind" before the keys of
// the kind, each key once, every value as read_node would read it. False
// for anything else, with the node to be read again by read_node.
bool read_node_quickly(Reader& r, Document& doc, QuickKindReader::Order& order, Node& node) {
  doc.clear();
  // Every false return leaves the reader partway through the node; the caller rewinds to its mark
  // and reads the node again with read_node.
  if (!r.quick_open_object()) return false;
  bool id = false, start = false, end = false;
  QuickKindReader kind(order);
  // A node's value as read_value would read it: most are scalars.
  auto read_value = [&](Value& scalar) -> const Value* {
    if (r.quick_scalar(scalar)) return &scalar;
    const int c = r.peek();
    if (c != '{' && c != '[') return nullptr;
    Result<const Value*> read = r.read_value(doc);
    return read.ok() ? *read : nullptr;
  };
  // Most nodes begin as the one before: the id, then the same tag.
  std::size_t id_end = std::string_view::npos;
  // order.head is the text from just after the opening brace up to the id value, kept from an
  // earlier node whose first key was id. When this node starts the same way, the id is read
  // without parsing its key.
  if (order.head.size && r.quick_literal(order.head.text())) {
    if (!r.quick_u32(node.id)) return false;
    id = true;
    id_end = r.index();
    // If the kind key then follows with the same text as before, tag string included, the kind is
    // begun at the recorded index without matching the tag.
    if (order.tag.size && r.quick_literal(order.tag.text())) kind.begin_at(order.tag.next - 1u, node.kind);
  }
  // `first` is true only for a first key when no head matched; it decides whether a comma must
  // come before the key.
  for (bool first = !id;; first = false) {
    const std::size_t gap_start = r.index();
    if (kind.begun()) {
      // Once the kind is known, its reader offers the exact text it expects between the previous
      // value and the next. A literal match reads that value without parsing the key.
      if (const std::string_view gap = kind.expected_gap(); !gap.empty() && r.quick_literal(gap)) {
        Value scalar;
        const Value* v = read_value(scalar);
        if (!v || !kind.take_expected(*v)) return false;
        continue;
      }
    }
    if (r.quick_byte('}')) break;
    if (!first && !r.quick_byte(',')) return false;
    std::string_view key;
    if (!r.quick_str(key) || !r.quick_byte(':')) return false;
    // Keys are compared with plain == here, where the careful path uses same_key; any other
    // spelling sends the node to read_node.
    if (key == "id") {
      if (id) return false;
      // Only an id that is the very first key becomes the head for later nodes.
      if (first) {
        r.peek();
        order.head.keep(r.text().substr(gap_start, r.index() - gap_start));
      }
      if (!r.quick_u32(node.id)) return false;
      id = true;
      id_end = r.index();
    } else if (key == "kind") {
      std::string_view tag;
      // A second kind key, a tag that is not a plain string, or a tag the kind reader refuses all
      // fail the quick read.
      if (kind.begun() || !r.quick_str(tag) || !kind.begin(tag, node.kind)) return false;
      // Only a kind key directly after the id value is recorded. `next` stores the kind's index
      // plus one, which begin_at's `next - 1u` above undoes.
      if (gap_start == id_end) {
        order.tag.keep(r.text().substr(gap_start, r.index() - gap_start));
        order.tag.next = static_cast<std::uint8_t>(kind.index() + 1);
      }
    } else if (key == "start") {
      if (start || !r.quick_u32(node.start)) return false;
      start = true;
    } else if (key == "end") {
      if (end) return false;
      end = true;
      if (!r.quick_null()) {
        std::uint32_t e = 0;
        if (!r.quick_u32(e)) return false;
        node.end = e;
      }
    } else {
      // A kind key that comes before the kind itself fails the quick read.
      if (!kind.begun()) return false;
      r.peek();  // the gap ends where the value begins
      // The gap runs from the end of the previous value (comma, key and colon) to the start of
      // this value, and is passed to the kind reader with the key and value.
      const std::string_view gap = r.text().substr(gap_start, r.index() - gap_start);
      Value scalar;
      const Value* v = read_value(scalar);
      if (!v || !kind.take(key, gap, *v)) return false;
    }
  }
  r.quick_close_object();
  // A node without an id, or one whose kind reader is not complete, is read again the careful way.
  return id && kind.complete();
}

// Each node is first tried quickly. On failure the reader rewinds to the mark taken before the
// node, and the node is reset to Node{} so that no partly set field survives. read_node then reads
// the same text again. `scratch` and `order` live for the whole list.
Status read_node_list(Reader& r, Document& doc, SceneBuilder& builder, bool quick) {
  NodeScratch scratch;
  // The guesses of the quick reading (some 30 KB: off the stack).
  const auto order = std::make_unique<QuickKindReader::Order>();
  return r.read_seq("a sequence", [&](Reader::SeqAccess& seq) -> Status {
    for (;;) {
      QM_TRY(bool more, seq.next());
      if (!more) return {};
      Node& node = builder.begin_node();
      if (const Reader::Mark mark = r.mark(); !quick || !read_node_quickly(r, doc, *order, node)) {
        r.rewind(mark);
        node = Node{};
        QM_TRY_VOID(read_node(r, doc, scratch, node));
      }
      builder.end_node();
    }
  });
}

// Copied out of doc as an owned tree, because the next object read clears doc.
Status read_info(Reader& r, Document& doc, json::OwnedValue& info) {
  QM_TRY(const Value* v, r.read_value(doc));
  info = json::to_owned(*v);
  return {};
}

// An element is either an array [scene, nodes, info] or an object with keys scene, nodes and info.
// info is optional in both, and unknown object keys are skipped.
Result<RawElement> read_element(Reader& r, Document& doc, bool quick) {
  RawElement e;
  QM_TRY_VOID(r.read_struct(
      "struct RawAnimationDef",
      [&](Reader::SeqAccess& seq) -> Status {
        QM_TRY(bool more, seq.next());
        if (!more) return json::invalid_length(0, kRawAnimationDef);
        QM_TRY_VOID(read_scene_def(r, doc, e.def));
        QM_TRY(more, seq.next());
        if (!more) return json::invalid_length(1, kRawAnimationDef);
        QM_TRY_VOID(read_node_list(r, doc, e.builder, quick));
        QM_TRY(more, seq.next());
        // Only a third item is read; when it is absent, info keeps its default.
        if (more) QM_TRY_VOID(read_info(r, doc, e.info));
        return {};
      },
      [&](Reader::MapAccess& m) -> Status {
        bool scene = false, nodes = false, info = false;
        for (;;) {
          QM_TRY(std::optional<std::string_view> key, m.next_key());
          if (!key) break;
          // Exact comparison here, where scene and node keys use same_key.
          if (*key == "scene") {
            if (scene) return json::duplicate_field("scene");
            scene = true;
            QM_TRY_VOID(m.value());
            QM_TRY_VOID(read_scene_def(r, doc, e.def));
          } else if (*key == "nodes") {
            if (nodes) return json::duplicate_field("nodes");
            nodes = true;
            QM_TRY_VOID(m.value());
            QM_TRY_VOID(read_node_list(r, doc, e.builder, quick));
          } else if (*key == "info") {
            if (info) return json::duplicate_field("info");
            info = true;
            QM_TRY_VOID(m.value());
            QM_TRY_VOID(read_info(r, doc, e.info));
          } else {
            QM_TRY_VOID(m.skip());
          }
        }
        if (!scene) return json::missing_field("scene");
        if (!nodes) return json::missing_field("nodes");
        return {};
      }));
  return e;
}

// The code points of Unicode's White_Space property. An ill-formed byte (-1) is not among them.
bool is_unicode_white_space(int cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The form of the document is chosen on the raw text, skipping any Unicode
// white space (the JSON reader itself then accepts only its four).
bool is_array_form(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // An ill-formed byte gives -1, which ends the scan as the object form; the reader then reports
    // the fault.
    int cp = common::decode_utf8(text, i);
    if (!is_unicode_white_space(cp)) return cp == '[';
  }
  // Empty or all-white text takes the object form, whose reader then fails.
  return false;
}

Result<std::shared_ptr<const Animation>> read_animation(std::string_view text, bool quick) {
  // `quick` picks the reader's mode and whether each node is first tried with read_node_quickly.
  Reader r(text, quick ? json::Reading::Quick : json::Reading::Careful);
  Document doc;
  auto animation = std::make_shared<Animation>();
  std::optional<Error> build_error;
  std::size_t count = 0;

  // Scenes are built as their elements are read, but a building fault is
  // only reported once the whole text has read without a fault.
  auto add = [&](RawElement element) {
    // Every element is counted, including those after a build fault, so that `count` tells an
    // empty array apart from a failed build.
    std::size_t index = count++;
    if (build_error) return;
    auto scene = std::move(element.builder).build(std::move(element.def), std::move(element.info), index);
    if (!scene.ok()) {
      build_error = std::move(scene).error();
      // After a build fault no scene is kept, but later elements are still read, so that a parse
      // fault further on is reported first.
      animation->scenes.clear();
      return;
    }
    animation->scenes.push_back(std::move(scene).value());
  };

  if (is_array_form(text)) {
    QM_TRY_VOID(r.read_seq("a sequence", [&](Reader::SeqAccess& seq) -> Status {
      for (;;) {
        QM_TRY(bool more, seq.next());
        if (!more) return {};
        QM_TRY(RawElement element, read_element(r, doc, quick));
        add(std::move(element));
      }
    }));
  } else {
    QM_TRY(RawElement element, read_element(r, doc, quick));
    add(std::move(element));
  }
  // Any text after the document is a fault.
  QM_TRY_VOID(r.end());

  // An empty top-level array reaches here with count 0.
  if (count == 0) return Error("animation must contain at least one scene");
  if (build_error) return *build_error;

  // Starts accumulate in 64 bits. Two scenes of 3000000000 frames give starts 0 and 3000000000 and
  // a total of 6000000000, which is refused below.
  std::uint64_t total = 0;
  animation->scene_starts.reserve(animation->scenes.size());
  for (const AnimationScene& scene : animation->scenes) {
    animation->scene_starts.push_back(static_cast<std::uint32_t>(total));
    total += scene.def.frames;
  }
  if (total > 0xFFFFFFFFull) return Error("animation has more than 4294967295 frames");
  return std::shared_ptr<const Animation>(std::move(animation));
}

}  // namespace

Result<std::shared_ptr<const Animation>> parse_animation(std::string_view text) {
  // Nodes are tried with read_node_quickly first, falling back to read_node for each one that does
  // not fit.
  return read_animation(text, true);
}

Result<std::shared_ptr<const Animation>> parse_animation_carefully(std::string_view text) {
  return read_animation(text, false);
}

}  // namespace engine
