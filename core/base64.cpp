#include "core/base64.h"

#include "core/text.h"

#include <array>

namespace orv {

namespace {

constexpr std::array<signed char, 256> makeDecodeTable()
{
    std::array<signed char, 256> table{};
    table.fill(-1);
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
    return table;
}

constexpr std::array<signed char, 256> kDecodeTable = makeDecodeTable();

Error formError(std::size_t offset)
{
    return makeError(printfText("base64: invalid input at offset %zu", offset));
}

} // namespace

Result<std::string> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0) {
        return formError(text.size() - text.size() % 4);
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t group = 0; group < text.size(); group += 4) {
        const bool last = group + 4 == text.size();
        // A final group may end in "=" or "=="; "=" anywhere else, or a group
        // of "x===", breaks the form.
        std::size_t padding = 0;
        if (last && text[group + 3] == '=') {
            padding = text[group + 2] == '=' ? 2 : 1;
        }
        unsigned value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            unsigned sextet = 0;
            if (i < 4 - padding) {
                const signed char decoded = kDecodeTable[static_cast<unsigned char>(text[group + i])];
                if (decoded < 0) {
                    return formError(group + i);
                }
                sextet = static_cast<unsigned>(decoded);
            }
            value = (value << 6) | sextet;
        }
        out += static_cast<char>((value >> 16) & 0xFF);
        if (padding < 2) {
            out += static_cast<char>((value >> 8) & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(value & 0xFF);
        }
    }
    return out;
}

} // namespace orv
