/*
 * Supplies the DOCX tests with one fixed report text and the pictures embedded in it. Picture
 * bytes are kept as hex, turned into bytes by fromHex and into Base64 when docxFixtureText
 * assembles the text, so a test can compare a picture part of the package with the same bytes. No
 * state is kept: each call builds the same value afresh. The order of the text lines matters,
 * because the golden parts and the reader tests fix which line comes first and how pictures and
 * links are numbered.
 */
#include "tests/reports/docx_fixture.h"

namespace orv::test {

namespace {

// Takes two digits per byte, so "4e" becomes the byte 78. An odd last digit is dropped by the loop
// bound, and std::stoi throws on a pair that does not start with a hex digit.
std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// Base64 with spaces every `every` characters, as a data URL may carry it.
std::string spaced(std::string_view text, std::size_t every)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The test on i keeps a space from leading the text: with 7, "abcdefgh" becomes "abcdefg
        // h". `every` must not be zero, as it is a divisor.
        if (i > 0 && i % every == 0) {
            out += ' ';
        }
        out += text[i];
    }
    return out;
}

} // namespace

std::string pngBytes()
{
    return fromHex("89504e470d0a1a0a0000000d494844520000000400000004080200000026930929000000097048597300000b1200000b"
                   "1201d2dd7efc000000144944415408d763344e3bc300034c0c48003707004625016d5bae202a0000000049454e44ae42"
                   "6082");
}

std::string jpegBytes()
{
    return fromHex("ffd8ffe000104a46494600010101004800480000ffdb004300080606070605080707070909080a0c140d0c0b0b0c1912"
                   "130f141d1a1f1e1d1a1c1c20242e2720222c231c1c2837292c30313434341f27393d38323c2e333432ffdb0043010909"
                   "090c0b0c180d0d1832211c21323232323232323232323232323232323232323232323232323232323232323232323232"
                   "3232323232323232323232323232ffc00011080004000403012200021101031101ffc4001f0000010501010101010100"
                   "000000000000000102030405060708090a0bffc400b5100002010303020403050504040000017d010203000411051221"
                   "31410613516107227114328191a1082342b1c11552d1f02433627282090a161718191a25262728292a3435363738393a"
                   "434445464748494a535455565758595a636465666768696a737475767778797a838485868788898a9293949596979899"
                   "9aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4c5c6c7c8c9cad2d3d4d5d6d7d8d9dae1e2e3e4e5e6e7e8e9eaf1"
                   "f2f3f4f5f6f7f8f9faffc4001f0100030101010101010101010000000000000102030405060708090a0bffc400b51100"
                   "020102040403040705040400010277000102031104052131061241510761711322328108144291a1b1c109233352f015"
                   "6272d10a162434e125f11718191a262728292a35363738393a434445464748494a535455565758595a63646566676869"
                   "6a737475767778797a82838485868788898a92939495969798999aa2a3a4a5a6a7a8a9aab2b3b4b5b6b7b8b9bac2c3c4"
                   "c5c6c7c8c9cad2d3d4d5d6d7d8d9dae2e3e4e5e6e7e8e9eaf2f3f4f5f6f7f8f9faffda000c03010002110311003f00c1"
                   "a28a2bed4f04ffd9");
}

std::string base64Encode(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Written as an addition because size() is unsigned: bytes.size() - 2 would wrap round to a
    // huge number for an input shorter than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Each byte goes through unsigned char first. A plain char may be negative, and its sign
        // bits would then overwrite the neighbouring bytes in v.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left over: its 8 bits fill two characters, the missing bits being zero, so "A"
    // gives "QQ==". An input whose length divides by three enters neither branch and gets no
    // padding.
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    }
    else if (i + 2 == bytes.size()) {
        // Two bytes left over: 16 bits fill three characters, so "AB" gives "QUI=".
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string docxFixtureText()
{
    const std::string png = base64Encode(pngBytes());
    const std::string jpeg = base64Encode(jpegBytes());
    std::string text;
    text += "Сводка аудита\n";
    text += "\n";
    text += "Сводка аудита\n";
    // The same address stands twice here and once more below. The reader test expects a single
    // relationship for all three.
    text += "Страница (https://example.com/a?x=1&y=2). И снова: https://example.com/a?x=1&y=2\r\n";
    text += "  Второй адрес http://example.org/путь, а этот не ссылка: HTTPS://EXAMPLE.NET/  \n";
    text += "Список необходимых работ:\n";
    text += "Обновление файла sitemap.xml\n";
    text += "\n";
    text += "Написание метатега description: https://example.com/a?x=1&y=2\n";
    text += "[[PAGE_BREAK]]\n";
    text += "Контент сайта\n";
    text += "Обычная строка после заголовка\n";
    text += "[[IMAGE_DATA: data:image/png;base64," + spaced(png, 7) + " ]]\n";
    // A full encoding has a length divisible by four, so cutting the first character leaves one
    // that cannot decode. Of the five picture lines the package test expects three pictures: PNG,
    // JPEG, PNG.
    text += "[[IMAGE_DATA:data:image/png;base64," + png.substr(1) + "]]\n";
    text += "[[IMAGE_DATA:data:image/jpeg;base64," + jpeg + "]]\n";
    text += "[[IMAGE_DATA:DATA:image/png;base64," + png + "]]\n";
    text += "[[IMAGE_DATA:data:image/PNG;base64," + png + "]]\n";
    text += "[[SCREENSHOT:Место для скриншота]]\n";
    text += "[[SCREENSHOT:]]\n";
    text += "[[SCREENSHOT:без конца\n";
    text += "[[PAGESPEED_SCORES:95|72|abc|30]]\n";
    text += "[[PAGESPEED_SCORES:72.6|50|89|90]]\n";
    text += "[[SEO_SPLIT]]\n";
    text += "На сайте обнаружены страницы со статусом 301 в количестве 2 страниц:\n";
    // The hex escape ends at the Cyrillic letter after it. A digit or a letter from a to f there
    // would be read as part of the escape.
    text += "Табуляция\tи\x01управляющий <символ> & \"кавычки\"\n";
    return text;
}

} // namespace orv::test
