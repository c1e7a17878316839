// libFuzzer target: the XML dialect's parser and printer on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back(0);
    XmlDocument document;
    try {
        document.parse(text.data(), size);
    } catch (const rapidxml::parse_error&) {
        return 0;
    }
    std::string printed;
    document.print(printed);
    return 0;
}
