/*
 * Parses the SVG bytes with pugixml, walks every node with LinkRemover and serialises the tree
 * again only if some href was taken off. Gzip input, a failed parse and a document without links
 * all give nullopt.
 */
#include "renderer_core/image/svg_links.hpp"

#include <pugixml.hpp>

#include "renderer_core/image/svg_xml.hpp"

namespace renderer_core {

namespace {

// Takes the href (any prefix, so xlink:href too) off every a element.
struct LinkRemover : pugi::xml_tree_walker {
  bool removed = false;
  bool for_each(pugi::xml_node& node) override {
    if (node.type() != pugi::node_element || local_name(node.name()) != "a") return true;
    for (pugi::xml_attribute a = node.first_attribute(); a;) {
      // The next attribute is fetched before a may be removed, since removal leaves a without a
      // successor to step to.
      const pugi::xml_attribute next = a.next_attribute();
      if (local_name(a.name()) == "href") {
        node.remove_attribute(a);
        removed = true;
      }
      a = next;
    }
    return true;
  }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> svg_without_links(std::span<const std::uint8_t> svg) {
  pugi::xml_document doc;
  if (is_gzip(svg) || !doc.load_buffer(svg.data(), svg.size(), kRawParse)) return std::nullopt;
  LinkRemover remover;
  doc.traverse(remover);
  if (!remover.removed) return std::nullopt;
  return save_raw(doc, svg.size());
}

}  // namespace renderer_core
