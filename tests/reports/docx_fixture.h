#pragma once

// The report text that exercises every line kind of the DOCX writer, shared by
// the golden test and the real-reader tests.

#include <string>
#include <string_view>

namespace orv::test {

// A 4x4 PNG and a 4x4 JPEG of one colour, as bytes.
std::string pngBytes();
std::string jpegBytes();

std::string base64Encode(std::string_view bytes);

// Title, headings, bullets, URLs, every marker and a line with control
// characters; its pictures are pngBytes() (twice) and jpegBytes().
std::string docxFixtureText();

} // namespace orv::test
