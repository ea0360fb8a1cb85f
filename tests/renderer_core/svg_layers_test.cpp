// Preparing a layered drawing for drawing one layer at a time by element
// ids: which elements are drawn, the ids given, and the documents where
// drawing elements apart could show otherwise.

#include "renderer_core/image/svg_layers.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/zip_writer.hpp"

namespace {

using namespace renderer_core;

std::string wrap(const std::string& root_attributes, const std::string& body) {
  // Any root_attributes passed in must begin with a space; the i prefix stands in for an editor's
  // label namespace.
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:i='urn:i' width='10' height='10'" + root_attributes +
         ">" + body + "</svg>";
}

TEST(SvgLayerDocument, GivesIdsOnlyWhereTopLevelElementsLackThem) {
  const std::string svg =
      wrap("",
           "<defs><path id='quillmote-layer-element-0' d='M0 0h1'/></defs><title>t</title>"
           "<g i:label='A' id='a'/><rect width='1' height='1'/>"
           "<g i:label='B'><g i:label='nested'/></g>"
           "<use href='#quillmote-layer-element-0'/><i:namedview/>");
  // Definitions, titles and an editor's settings draw nothing; the id the
  // path in the definitions has is not given again.
  const auto doc = svg_layer_document(test_support::bytes_of(svg));
  // Definitions, titles and editor settings are not drawing elements, which leaves four: group A,
  // the rect, group B and the use.
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->elements.size(), 4u);
  EXPECT_EQ(doc->elements[0].id, "a");
  EXPECT_EQ(doc->elements[0].label, "A");
  // Generated ids carry the element's position, so the rect at index 1 gets suffix 1. No suffix 0
  // is generated because element 0 already has the id a.
  EXPECT_EQ(doc->elements[1].id, "quillmote-layer-element-1");
  EXPECT_FALSE(doc->elements[1].label);
  EXPECT_EQ(doc->elements[2].id, "quillmote-layer-element-2");
  EXPECT_EQ(doc->elements[2].label, "B");
  EXPECT_EQ(doc->elements[3].id, "quillmote-layer-element-3");
  const std::string xml(doc->xml.begin(), doc->xml.end());
  // The generated id is added as the last attribute, and the element stays self-closing.
  EXPECT_NE(xml.find(R"(<rect width="1" height="1" id="quillmote-layer-element-1"/>)"), std::string::npos)
      << xml;
  // Definitions get no generated id.
  EXPECT_EQ(xml.find("<defs id="), std::string::npos) << xml;

  // A layer's list holds its own element plus every unlabelled one, in document order; the other
  // layer is left out.
  EXPECT_EQ(svg_layer_elements(*doc, "A"),
            (std::vector<std::string>{"a", "quillmote-layer-element-1", "quillmote-layer-element-3"}));
  EXPECT_EQ(svg_layer_elements(*doc, "B"),
            (std::vector<std::string>{"quillmote-layer-element-1", "quillmote-layer-element-2",
                                      "quillmote-layer-element-3"}));
  // A nested group is no layer.
  EXPECT_EQ(svg_layer_elements(*doc, "nested"),
            (std::vector<std::string>{"quillmote-layer-element-1", "quillmote-layer-element-3"}));

  // Every element with an id of its own: the source serves as it is.
  const auto named =
      svg_layer_document(test_support::bytes_of(wrap("", "<g i:label='A' id='a'/><rect id='r'/>")));
  ASSERT_TRUE(named);
  // An empty xml means the original bytes are used unchanged.
  EXPECT_TRUE(named->xml.empty());
  EXPECT_EQ(named->elements.size(), 2u);
}

TEST(SvgLayerDocument, NoneWhereDrawingElementsApartCouldShowOtherwise) {
  const struct {
    const char* what;
    std::string svg;
    // prepared means drawing elements one at a time matches the whole document. Root opacity,
    // filters, blend modes, masks, id-based style selectors that ids would change, outside style
    // sheets, and empty, repeated or '#' top-level ids all rule that out. Fill and stroke
    // opacities and repeated ids nested inside one layer do not.
    bool prepared;
  } cases[] = {
      {"plain", wrap("", "<g i:label='A'/><rect/>"), true},
      {"a root opacity", wrap(" opacity='0.5'", "<g i:label='A'/><rect/>"), false},
      {"a root filter in its style", wrap(" style='fill:red; filter : url(#f)'", "<g i:label='A'/>"), false},
      {"a root blend mode", wrap(" style='mix-blend-mode:multiply'", "<g i:label='A'/>"), false},
      {"a root fill opacity", wrap(" style='fill-opacity:0.5'", "<g i:label='A'/><rect/>"), true},
      {"a style sheet with an opacity", wrap("", "<style>svg { opacity: .5 }</style><g i:label='A'/>"),
       false},
      {"a style sheet with a mask in CDATA",
       wrap("", "<style><![CDATA[ .a{mask:url(#m)} ]]></style><g i:label='A'/>"), false},
      {"a style sheet of colours and stroke opacities",
       wrap("", "<style>.a{fill:#123;stroke-opacity:.4}</style><g i:label='A'/><rect/>"), true},
      {"a style sheet selecting by id, with ids to give",
       wrap("", "<style>rect:not([id]){fill:red}</style><g i:label='A'/><rect/>"), false},
      {"a style sheet selecting by id, all named",
       wrap("", "<style>rect:not([id]){fill:red}</style><g i:label='A' id='a'/><rect id='r'/>"), true},
      {"an outside style sheet", "<?xml-stylesheet href='a.css'?>" + wrap("", "<g i:label='A'/>"), false},
      {"a layer's id used twice", wrap("", "<g i:label='A' id='x'/><g><rect id='x'/></g>"), false},
      {"an empty id", wrap("", "<g i:label='A' id=''/>"), false},
      {"an id with '#'", wrap("", "<g i:label='A' id='a#b'/>"), false},
      {"a nested id used twice", wrap("", "<g i:label='A' id='a'><rect id='x'/><rect id='x'/></g>"), true},
      {"no XML", "<svg", false},
  };
  for (const auto& c : cases) {
    // The document is expected to be prepared only for the cases marked true.
    EXPECT_EQ(svg_layer_document(test_support::bytes_of(c.svg)).has_value(), c.prepared) << c.what;
  }
}

}  // namespace
