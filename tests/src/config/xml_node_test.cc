/*
 * Checks the settings XML tree both ways. Trees are built with append and set, written with
 * to_text or write_file, read back with read_file or read_string, and turned into JSON with
 * to_json. The round-trip test writes to a TempFolder file and compares the tree read back with
 * the one written, so reader and writer must agree on escaping, on trimming and on text coming
 * before children. The reader tests fix which node kinds survive, and that a missing, empty or
 * broken source gives no tree at all.
 */
#include "src/config/xml_node.h"

#include <gtest/gtest.h>

#include "tests/src/config/temp_folder.h"

namespace backup {
namespace {

using test::TempFolder;

// One tree covers all three shapes: a text-only element on one line, a self-closed element with
// neither text nor children, and a parent whose own text comes first with each child one level
// (three spaces) deeper.
TEST(ConfigXmlWriter, WritesTheThreeElementFormsWithThreeSpaceIndents) {
    XmlNode root("root", "top text");
    root.append("leaf", "value");
    root.append("empty");
    XmlNode& nested = root.append("nested");
    nested.append("deep", "1");
    // append returns a reference to the new child, so chaining nests: deepest lands under deeper,
    // two levels below nested.
    nested.append("deeper").append("deepest");

    EXPECT_EQ(root.to_text(),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<root>\n"
              "   top text\n"
              "   <leaf>value</leaf>\n"
              "   <empty/>\n"
              "   <nested>\n"
              "      <deep>1</deep>\n"
              "      <deeper>\n"
              "         <deepest/>\n"
              "      </deeper>\n"
              "   </nested>\n"
              "</root>\n");
}

TEST(ConfigXmlWriter, EscapesTheFiveEntities) {
    XmlNode root("r");
    root.append("v", "a&b<c>d'e\"f");
    // Only a substring is checked, so the declaration and indentation around the element play no
    // part here.
    EXPECT_NE(root.to_text().find("<v>a&amp;b&lt;c&gt;d&apos;e&quot;f</v>"), std::string::npos);
}

TEST(ConfigXmlWriter, ValuesRoundTripThroughAFile) {
    // Each value aims at one rule of the writer or reader. Text that is already escaped is escaped
    // again, a CDATA terminator and raw newlines come back intact, and multibyte UTF-8, including
    // a four-byte code point, passes through unchanged.
    const std::string values[] = {
        "&",     "<tag>",           "it's \"quoted\"",    "&amp; already escaped",
        "a]]>b", "中文 路径\\文件", "line one\nline two", "\U0001F600 outside the BMP",
    };
    TempFolder folder;
    for (const std::string& value : values) {
        XmlNode root("r");
        root.append("v", value);
        root.append("parent", value).append("child");  // text before children
        ASSERT_EQ(root.write_file(folder.file("t.xml")), ok);
        const auto read = XmlNode::read_file(folder.file("t.xml"));
        ASSERT_TRUE(read) << value;
        EXPECT_EQ(read->get("v"), value);
        EXPECT_EQ(read->find("parent")->text(), value);
        // Writing the tree that was read gives exactly the same text, so reading loses nothing the
        // writer emits.
        EXPECT_EQ(read->to_text(), root.to_text());
    }
}

// Spaces, tabs and line feeds are trimmed only at the ends, so the doubled inner spaces stay, and
// a body of whitespace alone reads as empty.
TEST(ConfigXmlReader, TrimsSpacesTabsAndLineFeedsAtBothEnds) {
    const auto tree = XmlNode::read_string(
        "<r><a> \t value with  inner  spaces \t\n</a><b>\n\t \n</b><c>x</c></r>");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->get("a"), "value with  inner  spaces");
    EXPECT_EQ(tree->find("b")->text(), "");
    EXPECT_EQ(tree->get("c"), "x");
}

// Comments, processing instructions, CDATA and the declaration are dropped wherever they stand,
// and the text pieces around them are joined: "head " and "tail" give "head tail". The element
// after the root is ignored rather than rejected.
TEST(ConfigXmlReader, KeepsElementsAndTextAndDropsOtherNodeKinds) {
    const auto tree = XmlNode::read_string(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!-- before the root -->\n<?pi before?>\n"
        "<root>head <!-- c --><first>1</first><?pi inside?><![CDATA[dropped]]>"
        "<second/>tail<first>2</first></root>\n<other/>");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->name(), "root");
    EXPECT_EQ(tree->text(), "head tail");
    ASSERT_EQ(tree->children().size(), 3u);
    EXPECT_EQ(tree->children()[0]->name(), "first");
    EXPECT_EQ(tree->children()[1]->name(), "second");
    EXPECT_EQ(tree->children()[2]->text(), "2");
    EXPECT_EQ(tree->get("first"), "1");  // first match in document order
}

// Every failure gives an empty result: a missing file, mismatched tags, an empty file, text with
// no element, and a document holding only a comment.
TEST(ConfigXmlReader, MissingOrBrokenInputGivesNoTree) {
    TempFolder folder;
    folder.write("broken.xml", "<r><a>unclosed</r>");
    folder.write("empty.xml", "");
    EXPECT_FALSE(XmlNode::read_file(folder.file("missing.xml")));
    EXPECT_FALSE(XmlNode::read_file(folder.file("broken.xml")));
    EXPECT_FALSE(XmlNode::read_file(folder.file("empty.xml")));
    EXPECT_FALSE(XmlNode::read_string("no markup at all"));
    EXPECT_FALSE(XmlNode::read_string("<!-- only a comment -->"));
}

// get treats an element with empty text like a missing one and returns the fallback.
TEST(ConfigXmlNode, ChildValuesAndDefaults) {
    XmlNode node("r");
    node.append("empty");
    node.append("text", "abc");
    EXPECT_EQ(node.get("missing", "fallback"), "fallback");
    EXPECT_EQ(node.get("empty", "fallback"), "fallback");
    EXPECT_EQ(node.get("text", "fallback"), "abc");

    // get_uint accepts only a whole unsigned decimal that fits in 32 bits. Empty text, a sign,
    // trailing letters and one past 4294967295 all yield the fallback 7.
    const struct {
        const char* text;
        uint32_t expected;
    } numbers[] = {
        {"", 7},   {"0", 0},     {"42", 42}, {"4294967295", 4294967295u}, {"4294967296", 7},
        {"-1", 7}, {"12abc", 7}, {"abc", 7}, {"99999999999999999999", 7},
    };
    for (const auto& number : numbers) {
        // set overwrites the text of the single n element on each pass, so each lookup sees only
        // the current string.
        node.set("n", number.text);
        EXPECT_EQ(node.get_uint("n", 7), number.expected) << number.text;
    }
    EXPECT_EQ(node.get_uint("absent", 9), 9u);
}

// set with a repeated name changes only the first match (child 0) and leaves the later a alone. A
// name not yet present is appended after the existing children.
TEST(ConfigXmlNode, SetReplacesTheFirstMatchOrAppendsAtTheEnd) {
    XmlNode node("r");
    node.append("a", "first");
    node.append("b");
    node.append("a", "second");
    node.set("a", "changed");
    // set_uint stores the number as text that get_uint reads back unchanged.
    node.set_uint("c", 604800);
    ASSERT_EQ(node.children().size(), 4u);
    EXPECT_EQ(node.children()[0]->text(), "changed");
    EXPECT_EQ(node.children()[2]->text(), "second");
    EXPECT_EQ(node.children()[3]->name(), "c");
    EXPECT_EQ(node.get_uint("c", 0), 604800u);

    node.set_text("t");
    // clear drops both the text and all children but keeps the element's name.
    node.clear();
    EXPECT_TRUE(node.text().empty());
    EXPECT_TRUE(node.children().empty());
    EXPECT_EQ(node.name(), "r");
}

// Copying an XmlNode copies its whole subtree, so changing a grandchild through the copy leaves
// the original's value at 1.
TEST(ConfigXmlNode, CopiesAreDeep) {
    XmlNode original("r");
    original.append("a").append("b", "1");
    XmlNode copy = original;
    copy.find("a")->set("b", "2");
    EXPECT_EQ(original.find("a")->get("b"), "1");
    EXPECT_EQ(copy.find("a")->get("b"), "2");
}

// to_json makes one object of the children. A leaf child becomes a string, a child with children
// becomes an array holding one object, and an empty leaf becomes an empty string.
TEST(ConfigXmlJson, WritesChildrenAsAnObjectWithNestedArrays) {
    XmlNode report("report");
    report.append("version", "1.0");
    XmlNode& error = report.append("error");
    error.append("file", "C:\\src\\pack \"x\"");
    error.append("text", "line\nnext\ttab\x01 中");
    report.append("empty");

    EXPECT_EQ(report.to_json(),
              "{\"version\":\"1.0\","
              "\"error\":[{\"file\":\"C:\\\\src\\\\pack \\\"x\\\"\","
              "\"text\":\"line\\nnext\\ttab\\u0001 \xe4\xb8\xad\"}],"
              "\"empty\":\"\"}");
    // A node without children gives an empty object, and its own text is not written.
    EXPECT_EQ(XmlNode("leaf", "text").to_json(), "{}");
}

}  // namespace
}  // namespace backup
