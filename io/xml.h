// The program's XML dialect: RapidXML's grammar (parse flags 0, print flags 0) plus raw-data
// elements, whose content is a counted run of bytes taken verbatim. An XmlDocument belongs to
// one thread; the parsed text must stay alive and unchanged while the tree is used. parse()
// throws rapidxml::parse_error on a malformed text; parseDocument() catches and logs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

// The library leaves a node's last-child pointer unset while it has no children and reads it
// only once it has one; GCC cannot see that when a stack document is built and warns.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include "rapidxml.hpp"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

typedef rapidxml::xml_node<char> XmlNode;
typedef rapidxml::xml_attribute<char> XmlAttribute;

// The deepest nesting of elements parse() takes. The program's documents need a handful of
// levels; the bound keeps the library's recursion far from the end of any thread's stack.
const int XML_MAX_DEPTH = 64;

class XmlDocument : public rapidxml::xml_document<char> {
public:
    // Builds the tree from `text` in place, discarding the previous tree. `text` holds `length`
    // bytes followed by a 0 byte; raw-data bytes may contain 0 bytes, other content ends at the
    // first one. Throws rapidxml::parse_error with the library's messages ("expected <",
    // "unexpected end of data", ...) and the position in the text, and with "elements nested
    // too deeply" when an element lies deeper than XML_MAX_DEPTH.
    void parse(char* text, std::size_t length);
    // The same for a text that has no 0 byte before its end.
    void parse(char* text);

    // Removes every node and attribute and frees the pool.
    void clear();

    // Raw data of an element: null and 0 for every node that carries none. The bytes live in
    // the document's pool and are followed by a 0 byte.
    const char* rawData(const XmlNode* node) const;
    std::uint32_t rawLength(const XmlNode* node) const;
    // Gives `node` a copy of `length` bytes in the pool as its raw data.
    void setRawData(XmlNode* node, const void* bytes, std::uint32_t length);

    // Prints `node` (the document itself for the whole text) as RapidXML prints with flags 0:
    // one node a line, one tab per level; raw-data elements as start tag, bytes, end tag.
    void print(std::string& out, const XmlNode* node) const;
    void print(std::string& out) const { print(out, this); }

private:
    struct Raw {
        const char* data;
        std::uint32_t length;
    };
    struct RawError {
        char* where;  // null when every raw-data element was well-formed
        char* cut;    // where the text was ended for the library
    };
    RawError scanRawElements(char* text, std::size_t length);
    // Gives every element that the scan took raw data from its bytes, once the tree exists.
    void attachPendingRawData();
    // A copy of `length` bytes and a 0 byte in the pool.
    Raw poolCopy(const void* bytes, std::size_t length);
    void printNode(std::string& out, const XmlNode* node, int indent,
                   const std::unordered_set<const XmlNode*>& holdsRaw) const;

    std::unordered_map<const XmlNode*, Raw> raw_;
    // Raw runs found by the scan, keyed by the element's name in the text, until the
    // library's tree exists to attach them to.
    std::unordered_map<const char*, Raw> pendingByName_;
};

// Parses `text` (as XmlDocument::parse) and reports success; a malformed text is logged at
// level ERR in category MAIN as "<what>: XML error: <message> at offset <n>" and gives false.
bool parseDocument(XmlDocument& document, char* text, std::size_t length, const char* what);

// First child element named `name`, compared without regard to ASCII letter case; null if none.
XmlNode* firstChildNoCase(const XmlNode* parent, const char* name);
// Next sibling element named `name` (ASCII case ignored); null if none.
XmlNode* nextSiblingNoCase(const XmlNode* node, const char* name);
// First attribute named exactly `name`; null if none.
XmlAttribute* firstAttribute(const XmlNode* node, const char* name);
