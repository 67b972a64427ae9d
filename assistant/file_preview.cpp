/*
 * Turns the raw bytes of a remote file into the preview record that the page, the diff and the
 * apply work from. The path and the content are tested for binary data first, and a hit ends the
 * build with a notice instead of text. Otherwise a character cut by a short read is dropped,
 * invalid bytes are replaced, the text is normalised and then cut to the preview limit. The counts
 * come from that final text, while the line-ending style comes from the bytes before
 * normalisation. The functions share no state beyond constants.
 */
#include "assistant/file_preview.h"

#include "assistant/paths.h"
#include "assistant/text.h"
#include "core/text.h"
#include "core/time_format.h"

#include <algorithm>
#include <array>
#include <chrono>

namespace orv::assistant {

namespace {

// Only this much of the content is sniffed, so a first zero byte further in does not make a file
// binary.
constexpr std::size_t kSniffBytes = 4096;

constexpr std::string_view kBinarySummary = "Файл выглядит бинарным. Preview скрыт.";
constexpr std::string_view kEmptySummary = "Файл пустой или не содержит текстового preview.";
constexpr std::string_view kNotUTF8Summary =
    "Файл не в кодировке UTF-8 — preview показан с заменой символов, diff и apply недоступны.";

// Entries are lower case and keep their dot, because looksBinaryOstrikPath lowers the extension
// and compares it whole.
constexpr std::array<std::string_view, 30> kBinaryExtensions = {
    ".7z",  ".db",  ".gz",  ".so",   ".avi",  ".bin",  ".bmp",  ".dll",   ".eot",   ".exe",
    ".gif", ".ico", ".jar", ".jpg",  ".mov",  ".mp3",  ".mp4",  ".pdf",   ".png",   ".rar",
    ".tar", ".ttf", ".zip", ".jpeg", ".webm", ".webp", ".woff", ".class", ".woff2", ".sqlite",
};

// The length of `bytes` without a trailing sequence that is the valid start of a
// character whose remaining bytes were not read.
std::size_t withoutIncompleteTail(std::string_view bytes)
{
    const std::size_t size = bytes.size();
    // Three steps back suffice, since the longest unfinished character is three bytes of a
    // four-byte one. For "a" E2 82, back 1 is a continuation byte and back 2 finds E2, which needs
    // 3 bytes, so only "a" is kept.
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const std::size_t lead = size - back;
        const auto first = static_cast<unsigned char>(bytes[lead]);
        if (isUtf8Continuation(bytes[lead])) {
            continue;
        }
        std::size_t needed = 0;
        if (first >= 0xC2 && first <= 0xDF) {
            needed = 2;
        }
        else if (first >= 0xE0 && first <= 0xEF) {
            needed = 3;
        }
        else if (first >= 0xF0 && first <= 0xF4) {
            needed = 4;
        }
        if (needed <= back) {
            return size; // complete, or not a lead byte at all: the repair judges it
        }
        if (back >= 2) {
            // The second byte's narrower ranges, which rule out overlong forms,
            // surrogates and values past U+10FFFF.
            const auto second = static_cast<unsigned char>(bytes[lead + 1]);
            unsigned char low = 0x80;
            unsigned char high = 0xBF;
            if (first == 0xE0) {
                low = 0xA0;
            }
            else if (first == 0xED) {
                high = 0x9F;
            }
            else if (first == 0xF0) {
                low = 0x90;
            }
            else if (first == 0xF4) {
                high = 0x8F;
            }
            // A pair such as E0 80 cannot become a character whatever follows, so it stays in and
            // is repaired as a real encoding fault.
            if (second < low || second > high) {
                return size;
            }
        }
        return lead;
    }
    // Reached for empty input or when the bytes looked at are all continuation bytes: there is no
    // lead byte to cut at.
    return size;
}

// Each maximal run of bytes that are not valid UTF-8 becomes one U+FFFD.
std::string repairInvalidRuns(std::string_view bytes, bool& changed)
{
    std::string out;
    out.reserve(bytes.size());
    bool inRun = false;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        const char32_t cp = decodeUtf8(bytes, pos);
        // A real U+FFFD in the text takes three bytes; an invalid byte takes one.
        if (cp == kReplacementChar && pos - start == 1) {
            changed = true;
            // Only the first byte of a run writes the mark: FF FE gives one U+FFFD, while FF 41 FF
            // gives two with "A" between them.
            if (!inRun) {
                appendUtf8(out, kReplacementChar);
                inRun = true;
            }
            continue;
        }
        inRun = false;
        out.append(bytes.substr(start, pos - start));
    }
    return out;
}

std::string nowRFC3339()
{
    return rfc3339Local(std::chrono::system_clock::now());
}

} // namespace

// Steps by decoded characters, so the cut cannot split one. "ab\n\ncd" with a limit of 4 keeps
// "ab\n\n", loses both feeds and ends as "ab" plus the marker, which is not counted against the
// limit.
std::string truncateOstrikText(std::string_view text, long long limit)
{
    if (limit <= 0) {
        return {};
    }
    std::size_t pos = 0;
    long long kept = 0;
    while (pos < text.size() && kept < limit) {
        (void)decodeUtf8(text, pos);
        ++kept;
    }
    if (pos >= text.size()) {
        return std::string(text);
    }
    std::string cut(withoutTrailing(text.substr(0, pos), '\n'));
    cut += kTruncatedMarker;
    return cut;
}

bool looksBinaryOstrikPath(std::string_view path)
{
    const std::string_view trimmed = trimSpace(path);
    if (trimmed.empty() || trimmed.back() == '/') {
        return false;
    }
    const std::size_t slash = trimmed.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    // Only the last dot counts: "a.tar.gz" is tested as ".gz", and "a.gz.txt" as ".txt". A name
    // that is nothing but an extension, such as ".zip", matches too.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string extension = asciiLowered(name.substr(dot));
    return std::find(kBinaryExtensions.begin(), kBinaryExtensions.end(), extension) != kBinaryExtensions.end();
}

bool looksBinaryOstrikContent(std::string_view content)
{
    if (content.empty()) {
        return false;
    }
    const std::string_view window = content.substr(0, std::min(content.size(), kSniffBytes));
    std::size_t control = 0;
    for (const char c : window) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            return true;
        }
        // Bytes from 128 up are not counted, so UTF-8 text in Cyrillic does not look binary.
        if (byte < 32 && byte != '\t' && byte != '\n' && byte != '\f' && byte != '\r') {
            ++control;
        }
    }
    // The division rounds down: a full window of 4096 allows 512 control bytes, but content
    // shorter than 8 bytes allows none.
    return control > window.size() / 8;
}

OstrikFilePreview buildOstrikFilePreview(std::string_view profileID, std::string_view path, std::string_view type,
                                         std::int64_t size, std::string_view content)
{
    OstrikFilePreview preview;
    preview.ProfileID = std::string(profileID);
    preview.Path = slashPath(path);
    preview.Type = type.empty() ? std::string("file") : std::string(type);
    preview.Size = size;
    preview.ReadAt = nowRFC3339();

    // A binary file leaves here with its path, type, size and read time set, and with no text
    // taken from its bytes.
    if (looksBinaryOstrikPath(preview.Path) || looksBinaryOstrikContent(content)) {
        preview.Binary = true;
        preview.Summary = std::string(kBinarySummary);
        return preview;
    }

    const auto bytesRead = static_cast<long long>(content.size());
    // A read that stopped short of the file may have stopped inside a character;
    // those last bytes are not a fault of the file's encoding.
    const bool readCut = (size > 0 && bytesRead < size) || (size <= 0 && content.size() == kSSHReadCap);
    // The tail is trimmed only when the read is known or presumed to be short. A file read whole
    // that ends inside a character really is invalid, and the repair must flag it.
    const std::string_view whole = readCut ? content.substr(0, withoutIncompleteTail(content)) : content;
    bool repaired = false;
    const std::string text = normalizeOstrikTextContent(repairInvalidRuns(whole, repaired));

    const bool tooLong = codePointLength(text) > kPreviewMaxChars;
    preview.Truncated = (size > 0 && bytesRead < size) || tooLong;
    preview.Content = truncateOstrikText(text, static_cast<long long>(kPreviewMaxChars));
    // Counted after the cut, so for a shortened text the marker is included.
    preview.CharCount = static_cast<std::int64_t>(codePointLength(preview.Content));
    // Text of white space alone reports 0 lines. Otherwise the count is line feeds plus one, so
    // "a\nb" has 2.
    const bool blank = trimSpace(preview.Content).empty();
    preview.LineCount =
        blank ? 0 : static_cast<std::int64_t>(std::count(preview.Content.begin(), preview.Content.end(), '\n')) + 1;
    preview.NotUTF8 = repaired;
    preview.LineEndings = lineEndingStyle(whole);

    // The order sets which notice wins: a repaired file says so even when it is also blank or cut.
    if (repaired) {
        preview.Summary = std::string(kNotUTF8Summary);
    }
    else if (blank) {
        preview.Summary = std::string(kEmptySummary);
    }
    else if (!preview.Truncated) {
        preview.Summary = printfText("Файл прочитан: %lld строк.", static_cast<long long>(preview.LineCount));
    }
    else if (size <= 0) {
        // Without a known size there is no total to compare with, so only the bytes read are
        // named.
        preview.Summary = printfText("Показан укороченный preview: %lld байт.", bytesRead);
    }
    else {
        preview.Summary =
            printfText("Показан фрагмент файла: %lld из %lld байт.", bytesRead, static_cast<long long>(size));
    }
    return preview;
}

} // namespace orv::assistant
