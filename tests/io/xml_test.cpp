#include "io/xml.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

// Parses a copy of `text` (which may hold 0 bytes) and returns "" or the error message.
std::string parseError(XmlDocument& document, std::vector<char>& buffer, const std::string& text) {
    buffer.assign(text.begin(), text.end());
    buffer.push_back(0);
    try {
        document.parse(buffer.data(), text.size());
    } catch (const rapidxml::parse_error& error) {
        return error.what();
    }
    return "";
}

std::string printed(const XmlDocument& document) {
    std::string out;
    document.print(out);
    return out;
}

struct Case {
    const char* text;
    const char* error;  // "" when the text parses
};

TEST(XmlDocument, ErrorTextsOfTheGrammar) {
    const Case cases[] = {
        {"<a/>", ""},
        {"x", "expected <"},
        {"<a>", "unexpected end of data"},
        {"< a/>", "expected element name"},
        {"<a b='1'", "expected >"},
        {"<a =''/>", "expected >"},
        {"<a b/>", "expected ="},
        {"<a b=1/>", "expected ' or \""},
        {"<a>&#65</a>", "expected ;"},
        {"<a>&#x110000;</a>", "invalid numeric character entity"},
        {"<a></b >", ""},
        {"<!-- c --><?xml version='1.0'?><?pi x?><!DOCTYPE d [<!x [y]>]><a/>", ""},
        {"<!-- open", "unexpected end of data"},
        {"<RawData length='3'>a<b</RawData>", ""},
        {"<RawData length='2'>a<b</RawData>", "unexpected end of data"},
        {"<RawDataX length='1'>z</RawData>", ""},
        {"<RawDataX length='1'>z</RawDataX>", "unexpected end of data"},
        {"<RawData length='0'></RawData>", ""},
        {"<RawData></RawData>", "unexpected end of data"},
        {"<RawData length='-1'>z</RawData>", "unexpected end of data"},
        {"<RawData length='99999999999999'>z</RawData>", "unexpected end of data"},
        {"<RawData length='5'>z</RawData>", "unexpected end of data"},
        {"<RawData length='1'>z</RawData", "unexpected end of data"},
        {"<RawData length='1' x", "expected ="},
        {"<RawData length='1'/>", ""},
        {"<rawdata length='1'>z</rawdata>", ""},
        // A malformed part before a raw element is reported where it is, not at the raw data.
        {"junk<RawData length='9'>z</RawData>", "expected <"},
        {"<a>&#1;&#x110000;<RawData length='9'>z</RawData></a>",
         "invalid numeric character entity"},
        {"<a><RawData length='1' b='&#65'>z</RawData></a>", "expected ;"},
        // A processing instruction ends at the first "?>" after its "<?".
        {"<?><RawData length='5'>z?>", ""},
        // "<RawData" inside a comment, CDATA or an attribute value is no element.
        {"<a><!-- <RawData length='1'>z</RawData> --><![CDATA[<RawData>]]></a>", ""},
        {"<a b='<RawData length=\"9\">'/>", ""},
    };
    for (const Case& c : cases) {
        XmlDocument document;
        std::vector<char> buffer;
        EXPECT_EQ(parseError(document, buffer, c.text), c.error) << c.text;
    }
}

// `depth` elements, each inside the one before, with `inner` in the innermost.
std::string nested(int depth, const std::string& inner = "") {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<e a='>'>";
    }
    text += inner;
    for (int i = 0; i < depth; ++i) {
        text += "</e>";
    }
    return text;
}

TEST(XmlDocument, NestingIsBoundedBeforeTheLibraryRecurses) {
    const std::string tooDeep = "elements nested too deeply";
    const std::string siblings = nested(XML_MAX_DEPTH - 1);
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {nested(XML_MAX_DEPTH), ""},
        {nested(XML_MAX_DEPTH + 1), tooDeep},
        {nested(100000), tooDeep},
        // Markup that opens no element does not count.
        {nested(XML_MAX_DEPTH, "<!-- <a><a> --><![CDATA[<a><a>]]><?pi <a>?><b/><b c='<a>'/>"), ""},
        {nested(XML_MAX_DEPTH, "<RawData length='6'><a><a></RawData>"), ""},
        // Siblings close what they open.
        {"<r>" + siblings + siblings + "</r>", ""},
    };
    for (const auto& c : cases) {
        XmlDocument document;
        std::vector<char> buffer;
        EXPECT_EQ(parseError(document, buffer, c.text), c.error) << c.text.substr(0, 80);
    }
}

TEST(XmlDocument, RawDataElementTakesBytesVerbatim) {
    XmlDocument document;
    std::vector<char> buffer;
    ASSERT_EQ(parseError(document, buffer, "<RawData length='3'>a<b</RawData>"), "");
    XmlNode* raw = document.first_node();
    ASSERT_NE(raw, nullptr);
    EXPECT_STREQ(raw->name(), "RawData");
    EXPECT_EQ(document.rawLength(raw), 3u);
    EXPECT_EQ(std::string(document.rawData(raw), 3), "a<b");
    EXPECT_EQ(raw->first_node(), nullptr);
    EXPECT_EQ(raw->value_size(), 0u);
    EXPECT_EQ(raw->next_sibling(), nullptr);
}

TEST(XmlDocument, RawBytesMayHoldZeroAndMarkup) {
    const std::string bytes("\0&amp;</x>\xff", 11);
    const std::string text =
        "<a><RawDataBlock id='7' length=' +11'>" + bytes + "</RawData>tail<b/></a>";
    XmlDocument document;
    std::vector<char> buffer;
    ASSERT_EQ(parseError(document, buffer, text), "");
    XmlNode* a = document.first_node("a");
    XmlNode* raw = a->first_node();
    ASSERT_STREQ(raw->name(), "RawDataBlock");
    EXPECT_STREQ(raw->first_attribute("id")->value(), "7");
    EXPECT_EQ(std::string(document.rawData(raw), document.rawLength(raw)), bytes);
    // Neighbouring data is neither joined nor padded.
    XmlNode* data = raw->next_sibling();
    ASSERT_EQ(data->type(), rapidxml::node_data);
    EXPECT_STREQ(data->value(), "tail");
    EXPECT_STREQ(data->next_sibling()->name(), "b");
    EXPECT_EQ(document.rawData(a), nullptr);
    EXPECT_EQ(document.rawLength(a), 0u);
}

TEST(XmlDocument, LengthWithCharacterReferenceIsTranslated) {
    XmlDocument document;
    std::vector<char> buffer;
    ASSERT_EQ(parseError(document, buffer, "<RawData length='&#50;'>ab</RawData>"), "");
    EXPECT_EQ(document.rawLength(document.first_node()), 2u);
}

TEST(XmlDocument, EmptyRawDataPrintsWithEndTag) {
    XmlDocument document;
    std::vector<char> buffer;
    ASSERT_EQ(parseError(document, buffer, "<RawData length='0'></RawData>"), "");
    XmlNode* raw = document.first_node();
    ASSERT_NE(document.rawData(raw), nullptr);
    EXPECT_STREQ(document.rawData(raw), "");
    EXPECT_EQ(printed(document), "<RawData length=\"0\"></RawData>\n\n");
}

TEST(XmlDocument, PrintsNestedRawDataIndented) {
    XmlDocument document;
    std::vector<char> buffer;
    std::string text = "<r><s q='\"'><RawData length='2'>\t<</RawData><t>v</t></s><u/></r>";
    ASSERT_EQ(parseError(document, buffer, text), "");
    EXPECT_EQ(printed(document),
              "<r>\n\t<s q='\"'>\n\t\t<RawData length=\"2\">\t<</RawData>\n"
              "\t\t<t>v</t>\n\t</s>\n\t<u/>\n</r>\n\n");
}

TEST(XmlDocument, ByteOrderMarkAndEntities) {
    XmlDocument document;
    std::vector<char> buffer;
    ASSERT_EQ(parseError(document, buffer, "\xEF\xBB\xBF<a v='a&amp;b' w='&#x4E2D;'>&lt;</a>"), "");
    XmlNode* a = document.first_node();
    EXPECT_STREQ(a->name(), "a");
    EXPECT_STREQ(a->first_attribute("v")->value(), "a&b");
    EXPECT_STREQ(a->first_attribute("w")->value(), "\xE4\xB8\xAD");
    EXPECT_STREQ(a->value(), "<");
    EXPECT_EQ(printed(document), "<a v=\"a&amp;b\" w=\"\xE4\xB8\xAD\">&lt;</a>\n\n");
}

TEST(XmlDocument, GbkTextPassesThrough) {
    XmlDocument document;
    std::vector<char> buffer;
    ASSERT_EQ(parseError(document, buffer, "<a n='\xB8\xFC\xD0\xC2'/>"), "");
    EXPECT_STREQ(document.first_node()->first_attribute("n")->value(), "\xB8\xFC\xD0\xC2");
}

TEST(XmlDocument, BuiltRawElementPrintsWithoutAddingLength) {
    XmlDocument document;
    XmlNode* root = document.allocate_node(rapidxml::node_element, "root");
    XmlNode* raw = document.allocate_node(rapidxml::node_element, "RawData");
    document.append_node(root);
    root->append_node(raw);
    raw->append_attribute(document.allocate_attribute("k", "x<y"));
    document.setRawData(raw,
                        "1\0"
                        "2",
                        3);
    std::string expected = "<root>\n\t<RawData k=\"x&lt;y\">";
    expected += std::string(
        "1\0"
        "2",
        3);
    expected += "</RawData>\n</root>\n\n";
    EXPECT_EQ(printed(document), expected);
}

TEST(XmlDocument, ReparseDiscardsPreviousTreeAndRawData) {
    XmlDocument document;
    std::vector<char> first;
    std::vector<char> second;
    ASSERT_EQ(parseError(document, first, "<RawData length='1'>z</RawData>"), "");
    const XmlNode* old = document.first_node();
    ASSERT_EQ(parseError(document, second, "<b/>"), "");
    EXPECT_STREQ(document.first_node()->name(), "b");
    EXPECT_EQ(document.first_node()->next_sibling(), nullptr);
    EXPECT_EQ(document.rawData(old), nullptr);
}

TEST(XmlDocument, ParseDocumentLogsAndReportsMalformedText) {
    LogCapture capture;
    XmlDocument document;
    char bad[] = "<a>";
    EXPECT_FALSE(parseDocument(document, bad, 3, "config.xml"));
    EXPECT_TRUE(capture.contains("config.xml: XML error: unexpected end of data at offset 3"));
    EXPECT_EQ(document.first_node(), nullptr);
    char good[] = "<a/>";
    EXPECT_TRUE(parseDocument(document, good, 4, "config.xml"));
    EXPECT_STREQ(document.first_node()->name(), "a");
}

TEST(XmlDocument, LookupsIgnoringCase) {
    XmlDocument document;
    char text[] = "<p><x/><FILE n='1' n='2'/><File n='3'/></p>";
    document.parse(text);
    XmlNode* p = document.first_node();
    XmlNode* first = firstChildNoCase(p, "file");
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(firstAttribute(first, "n")->value(), "1");
    XmlNode* second = nextSiblingNoCase(first, "file");
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(firstAttribute(second, "n")->value(), "3");
    EXPECT_EQ(nextSiblingNoCase(second, "file"), nullptr);
    EXPECT_EQ(firstAttribute(second, "N"), nullptr);
}

}  // namespace
