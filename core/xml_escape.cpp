/*
 * Escapes text in one pass over its bytes, appending to a string. ASCII is handled byte by byte,
 * while longer UTF-8 sequences are decoded to check them and then copied unchanged or replaced.
 * The public functions share this loop and differ in trimming, control characters and where the
 * output goes.
 */
#include "core/xml_escape.h"

#include "core/text.h"

namespace orv {

namespace {

void appendReplacement(std::string& out)
{
    out += "\xEF\xBF\xBD";
}

// Escapes `text`; `dropControls` decides whether a control character that XML
// cannot carry disappears or becomes U+FFFD.
void appendEscaped(std::string& out, std::string_view text, bool dropControls)
{
    out.reserve(out.size() + text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x80) {
            const std::size_t start = pos;
            const char32_t cp = decodeUtf8(text, pos);
            // U+FFFE and U+FFFF can be encoded but XML forbids them. A replacement character that
            // consumed one byte marks invalid input; a real U+FFFD takes three bytes and is
            // copied.
            if (cp == 0xFFFE || cp == 0xFFFF || (cp == kReplacementChar && pos - start == 1)) {
                appendReplacement(out);
            }
            else {
                out.append(text.substr(start, pos - start));
            }
            continue;
        }
        ++pos;
        switch (byte) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&#34;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '\t':
            out += "&#x9;";
            break;
        case '\n':
            out += "&#xA;";
            break;
        case '\r':
            out += "&#xD;";
            break;
        default:
            // Tab, line feed and carriage return were handled above, so only forbidden controls
            // fall below 0x20 here.
            if (byte >= 0x20) {
                out += static_cast<char>(byte);
            }
            else if (!dropControls) {
                appendReplacement(out);
            }
            break;
        }
    }
}

} // namespace

std::string xmlEsc(std::string_view text)
{
    std::string out;
    appendEscaped(out, text, true);
    return out;
}

void appendXmlEsc(std::string& out, std::string_view text)
{
    appendEscaped(out, text, true);
}

std::string xmlText(std::string_view text)
{
    std::string out;
    // Trimming comes first, because an escaped line break is no longer white space.
    appendEscaped(out, trimSpace(text), false);
    return out;
}

} // namespace orv
