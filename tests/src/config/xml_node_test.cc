#include "src/config/xml_node.h"

#include <gtest/gtest.h>

#include "tests/src/config/temp_folder.h"

namespace backup {
namespace {

using test::TempFolder;

TEST(ConfigXmlWriter, WritesTheThreeElementFormsWithThreeSpaceIndents) {
    XmlNode root(L"root", L"top text");
    root.append(L"leaf", L"value");
    root.append(L"empty");
    XmlNode& nested = root.append(L"nested");
    nested.append(L"deep", L"1");
    nested.append(L"deeper").append(L"deepest");

    EXPECT_EQ(root.to_text(),
              L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              L"<root>\n"
              L"   top text\n"
              L"   <leaf>value</leaf>\n"
              L"   <empty/>\n"
              L"   <nested>\n"
              L"      <deep>1</deep>\n"
              L"      <deeper>\n"
              L"         <deepest/>\n"
              L"      </deeper>\n"
              L"   </nested>\n"
              L"</root>\n");
}

TEST(ConfigXmlWriter, EscapesTheFiveEntities) {
    XmlNode root(L"r");
    root.append(L"v", L"a&b<c>d'e\"f");
    EXPECT_NE(root.to_text().find(L"<v>a&amp;b&lt;c&gt;d&apos;e&quot;f</v>"), std::wstring::npos);
}

TEST(ConfigXmlWriter, ValuesRoundTripThroughAFile) {
    const std::wstring values[] = {
        L"&",     L"<tag>",           L"it's \"quoted\"",    L"&amp; already escaped",
        L"a]]>b", L"中文 路径\\文件", L"line one\nline two", L"\U0001F600 outside the BMP",
    };
    TempFolder folder;
    for (const std::wstring& value : values) {
        XmlNode root(L"r");
        root.append(L"v", value);
        root.append(L"parent", value).append(L"child");  // text before children
        ASSERT_EQ(root.write_file(folder.file("t.xml")), ok);
        const auto read = XmlNode::read_file(folder.file("t.xml"));
        ASSERT_TRUE(read) << rtl::to_utf8(value);
        EXPECT_EQ(read->get(L"v"), value);
        EXPECT_EQ(read->find(L"parent")->text(), value);
        EXPECT_EQ(read->to_text(), root.to_text());
    }
}

TEST(ConfigXmlReader, TrimsSpacesTabsAndLineFeedsAtBothEnds) {
    const auto tree = XmlNode::read_string(
        "<r><a> \t value with  inner  spaces \t\n</a><b>\n\t \n</b><c>x</c></r>");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->get(L"a"), L"value with  inner  spaces");
    EXPECT_EQ(tree->find(L"b")->text(), L"");
    EXPECT_EQ(tree->get(L"c"), L"x");
}

TEST(ConfigXmlReader, KeepsElementsAndTextAndDropsOtherNodeKinds) {
    const auto tree = XmlNode::read_string(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!-- before the root -->\n<?pi before?>\n"
        "<root>head <!-- c --><first>1</first><?pi inside?><![CDATA[dropped]]>"
        "<second/>tail<first>2</first></root>\n<other/>");
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->name(), L"root");
    EXPECT_EQ(tree->text(), L"head tail");
    ASSERT_EQ(tree->children().size(), 3u);
    EXPECT_EQ(tree->children()[0]->name(), L"first");
    EXPECT_EQ(tree->children()[1]->name(), L"second");
    EXPECT_EQ(tree->children()[2]->text(), L"2");
    EXPECT_EQ(tree->get(L"first"), L"1");  // first match in document order
}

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

TEST(ConfigXmlNode, ChildValuesAndDefaults) {
    XmlNode node(L"r");
    node.append(L"empty");
    node.append(L"text", L"abc");
    EXPECT_EQ(node.get(L"missing", L"fallback"), L"fallback");
    EXPECT_EQ(node.get(L"empty", L"fallback"), L"fallback");
    EXPECT_EQ(node.get(L"text", L"fallback"), L"abc");

    const struct {
        const wchar_t* text;
        uint32_t expected;
    } numbers[] = {
        {L"", 7},   {L"0", 0},     {L"42", 42}, {L"4294967295", 4294967295u}, {L"4294967296", 7},
        {L"-1", 7}, {L"12abc", 7}, {L"abc", 7}, {L"99999999999999999999", 7},
    };
    for (const auto& number : numbers) {
        node.set(L"n", number.text);
        EXPECT_EQ(node.get_uint(L"n", 7), number.expected) << rtl::to_utf8(number.text);
    }
    EXPECT_EQ(node.get_uint(L"absent", 9), 9u);
}

TEST(ConfigXmlNode, SetReplacesTheFirstMatchOrAppendsAtTheEnd) {
    XmlNode node(L"r");
    node.append(L"a", L"first");
    node.append(L"b");
    node.append(L"a", L"second");
    node.set(L"a", L"changed");
    node.set_uint(L"c", 604800);
    ASSERT_EQ(node.children().size(), 4u);
    EXPECT_EQ(node.children()[0]->text(), L"changed");
    EXPECT_EQ(node.children()[2]->text(), L"second");
    EXPECT_EQ(node.children()[3]->name(), L"c");
    EXPECT_EQ(node.get_uint(L"c", 0), 604800u);

    node.set_text(L"t");
    node.clear();
    EXPECT_TRUE(node.text().empty());
    EXPECT_TRUE(node.children().empty());
    EXPECT_EQ(node.name(), L"r");
}

TEST(ConfigXmlNode, CopiesAreDeep) {
    XmlNode original(L"r");
    original.append(L"a").append(L"b", L"1");
    XmlNode copy = original;
    copy.find(L"a")->set(L"b", L"2");
    EXPECT_EQ(original.find(L"a")->get(L"b"), L"1");
    EXPECT_EQ(copy.find(L"a")->get(L"b"), L"2");
}

TEST(ConfigXmlJson, WritesChildrenAsAnObjectWithNestedArrays) {
    XmlNode report(L"report");
    report.append(L"version", L"1.0");
    XmlNode& error = report.append(L"error");
    error.append(L"file", L"C:\\src\\pack \"x\"");
    error.append(L"text", L"line\nnext\ttab\x01 中");
    report.append(L"empty");

    EXPECT_EQ(report.to_json(),
              "{\"version\":\"1.0\","
              "\"error\":[{\"file\":\"C:\\\\src\\\\pack \\\"x\\\"\","
              "\"text\":\"line\\nnext\\ttab\\u0001 \xe4\xb8\xad\"}],"
              "\"empty\":\"\"}");
    EXPECT_EQ(XmlNode(L"leaf", L"text").to_json(), "{}");
}

}  // namespace
}  // namespace backup
