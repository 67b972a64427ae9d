// Feeds arbitrary bytes to both escaping functions. Whatever the input, the
// output placed between tags, and inside a double-quoted attribute value, must
// parse as XML and read back as the input minus what the function drops or
// replaces.

#include "core/text.h"
#include "core/xml_escape.h"

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// What a reader must see: every character kept, except that an invalid byte,
// U+FFFE and U+FFFF read as U+FFFD, and a control character XML cannot carry
// is dropped or read as U+FFFD.
std::string expectedText(std::string_view text, bool dropControls)
{
    std::string out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = orv::decodeUtf8(text, pos);
        if (cp < 0x20 && cp != 0x09 && cp != 0x0A && cp != 0x0D) {
            if (!dropControls) {
                orv::appendUtf8(out, orv::kReplacementChar);
            }
            continue;
        }
        if (cp == 0xFFFE || cp == 0xFFFF) {
            cp = orv::kReplacementChar;
        }
        orv::appendUtf8(out, cp);
    }
    return out;
}

void check(const std::string& escaped, const std::string& expected)
{
    for (const unsigned char c : escaped) {
        if (c < 0x20) {
            std::abort(); // line breaks and tabs travel as references
        }
    }
    if (!orv::isValidUtf8(escaped)) {
        std::abort();
    }
    const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata;

    const std::string element = "<a>" + escaped + "</a>";
    pugi::xml_document document;
    if (!document.load_buffer(element.data(), element.size(), options, pugi::encoding_utf8)) {
        std::abort();
    }
    if (document.child("a").text().get() != expected) {
        std::abort();
    }

    const std::string attribute = "<a v=\"" + escaped + "\"/>";
    if (!document.load_buffer(attribute.data(), attribute.size(), options, pugi::encoding_utf8)) {
        std::abort();
    }
    if (document.child("a").attribute("v").value() != expected) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check(orv::xmlEsc(input), expectedText(input, true));
    check(orv::xmlText(input), expectedText(orv::trimSpace(input), false));
    return 0;
}
