/*
 * Turns bytes into padded base64 text and back, three bytes to four characters through a 24-bit
 * group. Both directions rest on one alphabet string: the encoder indexes it, and the decoder uses
 * a reverse table built from it at compile time. Decoding stops at the first failure and returns
 * an error with an offset instead of partial output.
 */
#include "core/base64.h"

#include "core/text.h"

#include <array>
#include <cstdint>

namespace orv {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<signed char, 256> makeDecodeTable()
{
    std::array<signed char, 256> table{};
    // -1 marks a byte outside the alphabet, "=" included, so stray padding fails the same lookup
    // as any other bad character.
    table.fill(-1);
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

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                    static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) {
            group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
        }
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

Result<std::string> decodeBase64(std::string_view text)
{
    if (text.size() % 4 != 0) {
        // Points at the start of the incomplete group: length 6 reports offset 4. Later reads of
        // four characters rely on this check.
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
            // Padded places add zero bits, keeping the shifts below the same for every group. In
            // "x===" padding is 2, so the "=" at index 1 is looked up and rejected.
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
        // "TQ==" gives sextets 19, 16, 0, 0, and only the top byte, 77 ("M"), is written.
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
