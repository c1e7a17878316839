#include "io/xml.h"

#include <cstring>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "core/text.h"
#include "log/log.h"
#include "rapidxml_print.hpp"

namespace {

typedef rapidxml::internal::lookup_tables<0> Tables;

bool isSpace(char c) {
    return Tables::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}
bool isNameChar(char c) {
    return Tables::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}
bool isAttributeNameChar(char c) {
    return Tables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

const char kRawPrefix[] = "RawData";
const char kRawEnd[] = "</RawData>";
const std::size_t kRawEndSize = sizeof(kRawEnd) - 1;

void skipSpaces(char*& p) {
    while (isSpace(*p)) {
        ++p;
    }
}

// Moves `p` past the first occurrence of `terminator`; false when the text ends first.
bool skipPast(char*& p, const char* terminator) {
    const std::size_t size = std::strlen(terminator);
    while (std::strncmp(p, terminator, size) != 0) {
        if (*p == 0) {
            return false;
        }
        ++p;
    }
    p += size;
    return true;
}

// The first element start that lies deeper than `maxDepth`, or null. Markup that holds no
// element (comments, processing instructions, CDATA, declarations) and quoted attribute values
// are passed over; the text ends at its first 0 byte, where the library stops too.
char* tooDeep(char* p, int maxDepth) {
    int depth = 0;
    while ((p = std::strchr(p, '<')) != nullptr) {
        const char* skipTo = std::strncmp(p, "<!--", 4) == 0        ? "-->"
                             : std::strncmp(p, "<![CDATA[", 9) == 0 ? "]]>"
                             : p[1] == '?'                          ? "?>"
                             : p[1] == '!'                          ? ">"
                                                                    : nullptr;
        if (skipTo != nullptr) {
            if (!skipPast(p, skipTo)) {
                return nullptr;
            }
            continue;
        }
        if (p[1] == '/') {
            --depth;
            ++p;
            continue;
        }
        char* start = p++;
        char quote = 0;
        while (*p != 0 && (quote != 0 || *p != '>')) {
            if (quote == 0 && (*p == '"' || *p == '\'')) {
                quote = *p;
            } else if (*p == quote) {
                quote = 0;
            }
            ++p;
        }
        if (*p == 0) {
            return nullptr;
        }
        if (p[-1] != '/' && ++depth > maxDepth) {
            return start;
        }
    }
    return nullptr;
}

void appendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The attribute value as the parser will store it (character references translated). Only
// the leading number matters to the caller, so malformed references are kept as they stand:
// the parser itself reports them when it reads the start tag again.
std::string translateValue(const char* value, std::size_t size) {
    static const struct {
        const char* name;
        char replacement;
    } kNamed[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}};
    std::string out;
    std::size_t i = 0;
    while (i < size) {
        if (value[i] != '&') {
            out += value[i++];
            continue;
        }
        bool done = false;
        for (const auto& entity : kNamed) {
            std::size_t n = std::strlen(entity.name);
            if (size - i - 1 >= n && std::memcmp(value + i + 1, entity.name, n) == 0) {
                out += entity.replacement;
                i += 1 + n;
                done = true;
                break;
            }
        }
        if (!done && i + 1 < size && value[i + 1] == '#') {
            bool hex = i + 2 < size && value[i + 2] == 'x';
            std::size_t j = i + (hex ? 3 : 2);
            unsigned long code = 0;
            while (j < size && code <= 0x10FFFF) {
                int digit = Tables::lookup_digits[static_cast<unsigned char>(value[j])];
                if (digit == 0xFF || (!hex && digit > 9)) {
                    break;
                }
                code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
                ++j;
            }
            if (j < size && value[j] == ';' && code <= 0x10FFFF) {
                appendUtf8(out, code);
                i = j + 1;
                done = true;
            }
        }
        if (!done) {
            out += value[i++];
        }
    }
    return out;
}

char* afterByteOrderMark(char* text) {
    if (static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB &&
        static_cast<unsigned char>(text[2]) == 0xBF) {
        return text + 3;
    }
    return text;
}

// Moves `p` onto the next '<'; false when none comes. Inside an element any character data may
// come first, outside every element (depth 0) only white space.
bool findTag(char*& p, int depth) {
    if (depth == 0) {
        skipSpaces(p);
    } else {
        while (*p != '<' && *p != 0) {
            ++p;
        }
    }
    return *p == '<';
}

// Skips an end tag (`p` on the '/' after its '<'); false when it is malformed.
bool skipEndTag(char*& p) {
    ++p;
    while (isNameChar(*p)) {
        ++p;
    }
    skipSpaces(p);
    if (*p != '>') {
        return false;
    }
    ++p;
    return true;
}

// Skips a DOCTYPE declaration (`p` after "!DOCTYPE" and one space) with its bracketed
// internal subset, which may nest brackets and hold '>'; false when the text ends first.
bool skipDoctype(char*& p) {
    while (*p != '>') {
        if (*p == 0) {
            return false;
        }
        if (*p != '[') {
            ++p;
            continue;
        }
        ++p;
        for (int nesting = 1; nesting > 0; ++p) {
            if (*p == '[') {
                ++nesting;
            } else if (*p == ']') {
                --nesting;
            } else if (*p == 0) {
                return false;
            }
        }
    }
    ++p;
    return true;
}

// Skips markup that makes no element (`p` on the '?' or '!' after its '<'): a processing
// instruction or the XML declaration, a comment, a CDATA section, a DOCTYPE or any other
// declaration. False when the text ends first.
bool skipNonElement(char*& p) {
    if (*p == '?') {
        ++p;
        return skipPast(p, "?>");
    }
    if (std::strncmp(p, "!--", 3) == 0) {
        p += 3;
        return skipPast(p, "-->");
    }
    if (std::strncmp(p, "![CDATA[", 8) == 0) {
        p += 8;
        return skipPast(p, "]]>");
    }
    if (std::strncmp(p, "!DOCTYPE", 8) == 0 && isSpace(p[8])) {
        p += 9;
        return skipDoctype(p);
    }
    ++p;
    return skipPast(p, ">");
}

// An element's start tag as far as the scan needs it.
struct StartTag {
    char* name = nullptr;               // in the text, up to the first byte that ends a name
    bool raw = false;                   // the name begins with "RawData"
    const char* lengthValue = nullptr;  // a raw-data element's first length value, as written
    std::size_t lengthSize = 0;
    bool empty = false;  // closed with "/>"
};

// Reads one attribute (`p` on its name) past its closing quote and the white space after it,
// keeping a raw-data element's first length value; false when it is malformed.
bool readAttribute(char*& p, StartTag& tag) {
    char* name = p;
    while (isAttributeNameChar(*p)) {
        ++p;
    }
    const std::size_t nameSize = static_cast<std::size_t>(p - name);
    skipSpaces(p);
    if (*p != '=') {
        return false;
    }
    ++p;
    skipSpaces(p);
    const char quote = *p;
    if (quote != '\'' && quote != '"') {
        return false;
    }
    char* value = ++p;
    while (*p != quote && *p != 0) {
        ++p;
    }
    if (*p == 0) {
        return false;
    }
    if (tag.raw && tag.lengthValue == nullptr && nameSize == 6 &&
        std::memcmp(name, "length", 6) == 0) {
        tag.lengthValue = value;
        tag.lengthSize = static_cast<std::size_t>(p - value);
    }
    ++p;
    skipSpaces(p);
    return true;
}

// Reads a start tag from its name (`p` after its '<') to its closing '>', where `p` stops, or
// past its closing "/>"; false when it is malformed.
bool readStartTag(char*& p, StartTag& tag) {
    tag.name = p;
    while (isNameChar(*p)) {
        ++p;
    }
    if (p == tag.name) {
        return false;
    }
    tag.raw = p - tag.name >= 7 && std::memcmp(tag.name, kRawPrefix, 7) == 0;
    skipSpaces(p);
    while (isAttributeNameChar(*p)) {
        if (!readAttribute(p, tag)) {
            return false;
        }
    }
    if (*p == '/') {
        if (p[1] != '>') {
            return false;
        }
        p += 2;
        tag.empty = true;
        return true;
    }
    return *p == '>';
}

// The count of a raw-data element's bytes, which start at `data`: its length, when that is a
// number no larger than the rest of the text and its end tag follows the bytes. Otherwise false,
// with `where` at the error: `data` for a missing or unusable length, else where the end tag
// should be.
bool measureRawData(char* data, const char* end, const StartTag& tag, std::size_t& count,
                    char*& where) {
    const std::size_t left = static_cast<std::size_t>(end - data);
    const long long n = tag.lengthValue == nullptr
                            ? -1
                            : readDecimal(translateValue(tag.lengthValue, tag.lengthSize).c_str());
    if (n < 0 || static_cast<unsigned long long>(n) > left) {
        where = data;
        return false;
    }
    count = static_cast<std::size_t>(n);
    if (left - count < kRawEndSize || std::memcmp(data + count, kRawEnd, kRawEndSize) != 0) {
        where = data + count;
        return false;
    }
    return true;
}

// Rewrites a raw-data element whose bytes were taken, from the '>' of its start tag at `close`
// to the end of its end tag at `after`, as "/>" and a comment of the same length.
void blankRawElement(char* close, char* after) {
    char* w = close;
    *w++ = '/';
    *w++ = '>';
    std::memcpy(w, "<!--", 4);
    w += 4;
    std::memset(w, ' ', static_cast<std::size_t>(after - 3 - w));
    std::memcpy(after - 3, "-->", 3);
}

}  // namespace

// RapidXML cannot read counted content, so raw-data elements are taken out before it runs:
// this scan walks the text with the library's own grammar and character tables, copies each
// raw run into the pool and rewrites the element in place as "<RawData ...attributes/>"
// followed by a comment of the same length. The library then parses an ordinary empty
// element (a comment makes no node and does not join neighbouring data), and the copied
// bytes are attached to it afterwards. The scan stops quietly wherever the text is malformed
// outside raw data: the library then reports that error at its own position.
XmlDocument::RawError XmlDocument::scanRawElements(char* text, std::size_t length) {
    char* const end = text + length;
    char* p = afterByteOrderMark(text);
    int depth = 0;
    while (findTag(p, depth)) {
        ++p;
        if (*p == '/') {
            if (depth == 0 || !skipEndTag(p)) {
                break;
            }
            --depth;
            continue;
        }
        if (*p == '?' || *p == '!') {
            if (!skipNonElement(p)) {
                break;
            }
            continue;
        }
        StartTag tag;
        if (!readStartTag(p, tag)) {
            break;
        }
        if (tag.empty) {
            continue;
        }
        ++p;
        if (!tag.raw) {
            ++depth;
            continue;
        }
        char* const data = p;
        std::size_t count = 0;
        char* where = nullptr;
        if (!measureRawData(data, end, tag, count, where)) {
            // The text ends here for the library, which then reports any error it meets
            // before this point; only past it does this element's error stand.
            *data = 0;
            return RawError{where, data};
        }
        pendingByName_.emplace(tag.name, poolCopy(data, count));
        p = data + count + kRawEndSize;
        blankRawElement(data - 1, p);
    }
    return RawError{nullptr, nullptr};
}

void XmlDocument::parse(char* text, std::size_t length) {
    raw_.clear();
    pendingByName_.clear();
    remove_all_nodes();
    remove_all_attributes();
    const RawError error = scanRawElements(text, length);
    if (char* where = tooDeep(text, XML_MAX_DEPTH)) {
        pendingByName_.clear();
        throw rapidxml::parse_error("elements nested too deeply", where);
    }
    try {
        rapidxml::xml_document<char>::parse<0>(text);
    } catch (const rapidxml::parse_error& libraryError) {
        if (error.where == nullptr || libraryError.where<char>() < error.cut) {
            throw;
        }
    }
    if (error.where != nullptr) {
        remove_all_nodes();
        remove_all_attributes();
        pendingByName_.clear();
        throw rapidxml::parse_error("unexpected end of data", error.where);
    }
    attachPendingRawData();
}

void XmlDocument::attachPendingRawData() {
    if (pendingByName_.empty()) {
        return;
    }
    std::vector<const XmlNode*> stack(1, this);
    while (!stack.empty()) {
        const XmlNode* node = stack.back();
        stack.pop_back();
        for (XmlNode* child = node->first_node(); child != nullptr; child = child->next_sibling()) {
            if (child->type() != rapidxml::node_element) {
                continue;
            }
            auto found = pendingByName_.find(child->name());
            if (found != pendingByName_.end()) {
                raw_[child] = found->second;
            }
            stack.push_back(child);
        }
    }
    pendingByName_.clear();
}

void XmlDocument::parse(char* text) {
    parse(text, std::strlen(text));
}

void XmlDocument::clear() {
    raw_.clear();
    pendingByName_.clear();
    rapidxml::xml_document<char>::clear();
}

const char* XmlDocument::rawData(const XmlNode* node) const {
    auto found = raw_.find(node);
    return found == raw_.end() ? nullptr : found->second.data;
}

std::uint32_t XmlDocument::rawLength(const XmlNode* node) const {
    auto found = raw_.find(node);
    return found == raw_.end() ? 0 : found->second.length;
}

void XmlDocument::setRawData(XmlNode* node, const void* bytes, std::uint32_t length) {
    raw_[node] = poolCopy(bytes, length);
}

XmlDocument::Raw XmlDocument::poolCopy(const void* bytes, std::size_t length) {
    char* copy = allocate_string(nullptr, length + 1);
    if (length != 0) {
        std::memcpy(copy, bytes, length);
    }
    copy[length] = 0;
    return Raw{copy, static_cast<std::uint32_t>(length)};
}

void XmlDocument::print(std::string& out, const XmlNode* node) const {
    std::unordered_set<const XmlNode*> holdsRaw;
    for (const auto& item : raw_) {
        for (const XmlNode* up = item.first->parent(); up != nullptr; up = up->parent()) {
            if (!holdsRaw.insert(up).second) {
                break;
            }
        }
    }
    printNode(out, node, 0, holdsRaw);
}

void XmlDocument::printNode(std::string& out, const XmlNode* node, int indent,
                            const std::unordered_set<const XmlNode*>& holdsRaw) const {
    auto sink = std::back_inserter(out);
    auto raw = raw_.find(node);
    if (raw != raw_.end() && node->type() == rapidxml::node_element) {
        out.append(static_cast<std::size_t>(indent), '\t');
        out += '<';
        out.append(node->name(), node->name_size());
        rapidxml::internal::print_attributes(sink, node, 0);
        out += '>';
        out.append(raw->second.data, raw->second.length);
        out += "</";
        out.append(node->name(), node->name_size());
        out += ">\n";
        return;
    }
    if (holdsRaw.count(node) == 0) {
        rapidxml::internal::print_node(sink, node, 0, indent);
        return;
    }
    // An element above a raw-data element has element children, so the library would print
    // its children each on their own line, one level deeper.
    if (node->type() == rapidxml::node_document) {
        for (const XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
            printNode(out, child, indent, holdsRaw);
        }
        out += '\n';
        return;
    }
    out.append(static_cast<std::size_t>(indent), '\t');
    out += '<';
    out.append(node->name(), node->name_size());
    rapidxml::internal::print_attributes(sink, node, 0);
    out += ">\n";
    for (const XmlNode* child = node->first_node(); child; child = child->next_sibling()) {
        printNode(out, child, indent + 1, holdsRaw);
    }
    out.append(static_cast<std::size_t>(indent), '\t');
    out += "</";
    out.append(node->name(), node->name_size());
    out += ">\n";
}

bool parseDocument(XmlDocument& document, char* text, std::size_t length, const char* what) {
    try {
        document.parse(text, length);
        return true;
    } catch (const rapidxml::parse_error& error) {
        const char* where = error.where<char>();
        long offset = where != nullptr ? static_cast<long>(where - text) : -1;
        LogPrint(LOG_CAT_MAIN, LOG_ERR, "%s: XML error: %s at offset %ld", what, error.what(),
                 offset);
        document.clear();
        return false;
    }
}

XmlNode* firstChildNoCase(const XmlNode* parent, const char* name) {
    return parent->first_node(name, std::strlen(name), false);
}

XmlNode* nextSiblingNoCase(const XmlNode* node, const char* name) {
    return node->next_sibling(name, std::strlen(name), false);
}

XmlAttribute* firstAttribute(const XmlNode* node, const char* name) {
    return node->first_attribute(name, std::strlen(name), true);
}
