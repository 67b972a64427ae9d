/*
 * Turns report text into the XML parts of a Word document and packs them as a ZIP package.
 * generateDocxToWriter cuts the text at newlines and passes the trimmed lines, in order, to one
 * DocxDocument, which appends WordprocessingML to a single body string and collects hyperlinks and
 * pictures on the way. The order matters twice: the first line and the current heading decide how
 * later lines look, and the relationships part can be written only after the last line, when all
 * link and picture ids are known. Body ids and relationship entries must agree, or Word can't
 * resolve the links and pictures.
 */
#include "reports/docx.h"

#include "core/base64.h"
#include "core/text.h"
#include "core/xml_escape.h"
#include "core/zip_package.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

namespace orv {

namespace {

// The section headings, compared byte for byte with the trimmed line.
constexpr std::array<std::string_view, 27> kHeadings{
    "ПОЛНЫЙ ТЕХНИЧЕСКИЙ АУДИТ ДЛЯ САЙТА",
    "Сводка аудита",
    "Краткое резюме аудита",
    "Приоритетные исправления:",
    "Добавление сайта в панели Вебмастера",
    "Индексация сайта - robots.txt",
    "Индексация сайта - sitemap.xml",
    "Оптимизация сайта по скорости загрузки",
    "Контент сайта",
    "Страницы без ответа HTTP 0",
    "Страницы с 404 ошибкой",
    "Страницы с 5xx ошибкой",
    "Страницы с 301 редиректом",
    "Список необходимых работ:",
    "Страницы с 302 редиректом",
    "Другие 3xx редиректы",
    "Все дублированные title",
    "Все дублированные description",
    "Дублированный тэг title",
    "Дублированный тэг description",
    "Страницы без description",
    "Изображения без alt",
    "Исходящие ссылки с домена",
    "Проблемы редиректов",
    "Проблемы canonical",
    "Проблемы hreflang",
    "Полная библиотека проблем",
};
// The first is the 404 sentence of earlier versions: a static block copied from
// such a report keeps its heading.
constexpr std::array<std::string_view, 3> kHeadingPrefixes{"На сайте имеется страница с 404",
                                                           "На сайте обнаружены страницы с 404",
                                                           "На сайте обнаружены страницы со статусом"};

// Must stay equal to an entry of kHeadings: addLine compares with it only after isHeading has
// accepted the line, so a different spelling would leave the bullet mode permanently off.
constexpr std::string_view kWorksHeading = "Список необходимых работ:";

// Captions by position: the first number of the scores marker gets the first caption, and so on.
// appendScoreMarker in reports/full_report.cpp writes performance, accessibility, best practices
// and SEO in this same order.
constexpr std::array<std::string_view, 4> kScoreLabels{"Производительность", "Специальные возможности", "Рекомендации",
                                                       "Поисковая оптимизация"};

// The two markers without a body are compared as whole lines; the three prefixes below open
// markers that carry a body up to the closing brackets.
constexpr std::string_view kSplitMarker = "[[SEO_SPLIT]]";
constexpr std::string_view kPageBreakMarker = "[[PAGE_BREAK]]";
constexpr std::string_view kScreenshotPrefix = "[[SCREENSHOT:";
constexpr std::string_view kScoresPrefix = "[[PAGESPEED_SCORES:";
constexpr std::string_view kImagePrefix = "[[IMAGE_DATA:";
constexpr std::string_view kMarkerEnd = "]]";

constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::string_view kStandaloneDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Namespace names are identifiers that consumers compare as strings and don't fetch, so a changed
// character makes the elements unknown to Word.
constexpr std::string_view kNsContentTypes = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kNsPackageRels = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr std::string_view kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kNsWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
constexpr std::string_view kNsPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";

// Relationship types tell the consumer what the target is; the id alone says only which entry is
// meant.
constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kRelStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kRelHyperlink =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";
constexpr std::string_view kRelImage = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// Both attributes are needed: Word takes the w:ascii font for basic Latin characters and the
// w:hAnsi font for Cyrillic ones.
constexpr std::string_view kFonts = R"(<w:rFonts w:ascii="Arial" w:hAnsi="Arial"/>)";

// Paragraph properties of the paragraph kinds; children in the order jc, spacing, ind.
constexpr std::string_view kTitlePPr =
    R"(<w:pPr><w:jc w:val="left"/><w:spacing w:before="0" w:after="120"/><w:ind w:left="0" w:firstLine="0"/></w:pPr>)";
// Indents are in twentieths of a point. With the left page margin of 1701 set in documentPart, an
// indent of -709 starts the text 992 units from the page edge, about 1.75 cm.
constexpr std::string_view kHeadingPPr =
    R"(<w:pPr><w:jc w:val="left"/><w:spacing w:before="120" w:after="0"/><w:ind w:left="-709" w:firstLine="0"/></w:pPr>)";
// The hanging indent pulls the first line back: -429 - 180 = -609, which is 100 units right of
// body text at -709. Wrapped lines start at -429.
constexpr std::string_view kBulletPPr =
    R"(<w:pPr><w:jc w:val="left"/><w:spacing w:before="0" w:after="0"/><w:ind w:left="-429" w:hanging="180"/></w:pPr>)";
constexpr std::string_view kBodyPPr =
    R"(<w:pPr><w:jc w:val="left"/><w:spacing w:before="0" w:after="0"/><w:ind w:left="-709" w:firstLine="0"/></w:pPr>)";
constexpr std::string_view kEmptyParagraph = R"(<w:p><w:pPr><w:spacing w:after="0"/></w:pPr></w:p>)";
// Goes after each table. Word joins tables that follow each other with no paragraph between them,
// so this is more than white space.
constexpr std::string_view kSpacerParagraph = R"(<w:p><w:pPr><w:spacing w:after="120"/></w:pPr></w:p>)";

constexpr std::string_view kBulletPrefix = "\xE2\x80\xA2 "; // "• "

// Shared by both table kinds; 120 twentieths of a point are 6 pt of padding on each side of a
// cell.
constexpr std::string_view kCellMargins =
    R"(<w:tblCellMar><w:top w:w="120" w:type="dxa"/><w:left w:w="120" w:type="dxa"/>)"
    R"(<w:bottom w:w="120" w:type="dxa"/><w:right w:w="120" w:type="dxa"/></w:tblCellMar>)";

// Picture size in EMU: 14.44 cm by 8.13 cm (16:9), whatever the picture's own size.
constexpr std::string_view kPictureCx = "5200000";
constexpr std::string_view kPictureCy = "2925000";

bool isHeading(std::string_view line)
{
    // The comparison is exact, so a heading with another letter case or an extra word falls
    // through to the prefixes and then to body text.
    if (std::find(kHeadings.begin(), kHeadings.end(), line) != kHeadings.end()) {
        return true;
    }
    return std::any_of(kHeadingPrefixes.begin(), kHeadingPrefixes.end(),
                       [&](std::string_view prefix) { return line.starts_with(prefix); });
}

// The text between `prefix` and the closing "]]" of a marker line, or nothing
// when the line is not that marker.
std::optional<std::string_view> markerBody(std::string_view line, std::string_view prefix)
{
    // The length test keeps the subtraction below from wrapping around. A marker with an empty
    // body still counts as a marker: "[[SCREENSHOT:]]" gives an empty view, not nullopt, and so a
    // box with no label.
    if (!line.starts_with(prefix) || !line.ends_with(kMarkerEnd) || line.size() < prefix.size() + kMarkerEnd.size()) {
        return std::nullopt;
    }
    return line.substr(prefix.size(), line.size() - prefix.size() - kMarkerEnd.size());
}

// An optional sign and the digits at the start of the trimmed piece; anything
// after the digits is ignored, no digits read as 0, and a value past the 64-bit
// range as the nearest limit.
std::int64_t leadingInteger(std::string_view piece)
{
    piece = trimSpace(piece);
    bool negative = false;
    if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
        negative = piece.front() == '-';
        piece.remove_prefix(1);
    }
    std::int64_t value = 0;
    for (const char c : piece) {
        if (c < '0' || c > '9') {
            break;
        }
        const int digit = c - '0';
        // Tests before multiplying, because signed overflow is undefined. At 922337203685477580 a
        // next digit 7 still fits and gives exactly the maximum; for 8 the bound drops to
        // 922337203685477579 and the limit is returned.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) {
            return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        }
        value = value * 10 + digit;
    }
    // Negation can't overflow here, since value is at most the 64-bit maximum. "-3 points" gives
    // -3 and "87.5" gives 87.
    return negative ? -value : value;
}

// Both bounds are inclusive: 90 is green, 89 and 50 are amber, 49 is red. Zero and negative values
// are red too.
std::string_view scoreColour(std::int64_t score)
{
    if (score >= 90) {
        return "22C55E";
    }
    if (score >= 50) {
        return "F59E0B";
    }
    return "E53535";
}

// One embedded picture. The id links the drawing in the body to the relationship entry, and the
// name links that entry to the media file in the package, so both must reach all three places
// unchanged.
struct ImageRel {
    std::string id;          // "rImg1", "rImg2", ...
    std::string name;        // "image1.png", ...
    std::string contentType; // "image/png", "image/webp" or "image/jpeg"
    std::string ext;         // "png", "webp" or "jpg"
    std::string data;        // the decoded bytes
};

// The state of one document while its body is built: the bullet mode, the
// hyperlinks and the pictures.
class DocxDocument {
public:
    // Expects a trimmed line and its position among all lines, with markers and blank lines
    // counted. The checks run from the most specific to the general, and the first that fits
    // decides, so a marker is recognised even on the first line.
    void addLine(std::string_view line, std::size_t index)
    {
        // Leaves the bullet mode alone, as blank lines and the other markers do: a list goes on
        // after them until the next heading.
        if (line == kSplitMarker || line == kPageBreakMarker) {
            return;
        }
        if (line.empty()) {
            body_ += kEmptyParagraph;
            return;
        }
        if (const auto label = markerBody(line, kScreenshotPrefix)) {
            addScreenshotBox(*label);
            return;
        }
        if (const auto scores = markerBody(line, kScoresPrefix)) {
            addScoreTable(*scores);
            return;
        }
        // The line is consumed even if addPicture rejects the data; otherwise a broken data URL
        // would be printed as a huge body paragraph.
        if (const auto picture = markerBody(line, kImagePrefix)) {
            addPicture(*picture);
            return;
        }
        if (index == 0) {
            body_ += "<w:p>";
            body_ += kTitlePPr;
            body_ += plainRun(line, RunStyle::Title);
            body_ += "</w:p>";
            return;
        }
        if (isHeading(line)) {
            // The only place where the mode changes. Any heading sets it anew, so the works
            // heading turns bullets on and the next other heading turns them off.
            bullets_ = line == kWorksHeading;
            body_ += "<w:p>";
            body_ += kHeadingPPr;
            body_ += plainRun(line, RunStyle::Heading);
            body_ += "</w:p>";
            body_ += kEmptyParagraph;
            return;
        }
        body_ += "<w:p>";
        if (bullets_) {
            body_ += kBulletPPr;
            // The bullet is plain text in the run, not a Word list, so no numbering part is
            // needed. It goes in before the link search and ends with a space, so a URL at the
            // start of the line is still found.
            std::string text(kBulletPrefix);
            text += line;
            body_ += links_.appendLinkedRuns(text, RunStyle::Body);
        }
        else {
            body_ += kBodyPPr;
            body_ += links_.appendLinkedRuns(line, RunStyle::Body);
        }
        body_ += "</w:p>";
    }

    // Call it after the last addLine, as it wraps the body as it stands. The r prefix is declared
    // here for the link and picture ids inside the body; the drawing prefixes are declared within
    // each picture.
    std::string documentPart() const
    {
        std::string part(kStandaloneDeclaration);
        part += R"(<w:document xmlns:w=")";
        part += kNsW;
        part += R"(" xmlns:r=")";
        part += kNsR;
        part += R"("><w:body>)";
        part += body_;
        // The section properties must be the last child of the body. Sizes are in twentieths of a
        // point: 11906 by 16838 is A4, and the side margins 1701 and 850 leave 9355 for text.
        part += R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
                R"(<w:pgMar w:top="1134" w:right="850" w:bottom="1134" w:left="1701" w:header="284" w:footer="113"/>)"
                R"(</w:sectPr></w:body></w:document>)";
        return part;
    }

    // Lists what the body refers to. The three id families can't collide: "rId1" is the styles
    // part, links count from "rId2", and pictures use the separate "rImg" prefix.
    std::string relationshipsPart() const
    {
        std::string part(kDeclaration);
        part += R"(<Relationships xmlns=")";
        part += kNsPackageRels;
        part += R"("><Relationship Id="rId1" Type=")";
        part += kRelStyles;
        part += R"(" Target="styles.xml"/>)";
        for (const auto& link : links_.rels()) {
            part += R"(<Relationship Id=")";
            part += link.id;
            part += R"(" Type=")";
            part += kRelHyperlink;
            part += R"(" Target=")";
            // The target is kept as found, so an ampersand in a query string has to be escaped
            // here to keep the part well-formed.
            appendXmlEsc(part, link.target);
            // Marks the target as lying outside the package; without it the URL would be read as a
            // part name.
            part += R"(" TargetMode="External"/>)";
        }
        for (const auto& image : images_) {
            part += R"(<Relationship Id=")";
            part += image.id;
            part += R"(" Type=")";
            part += kRelImage;
            part += R"(" Target="media/)";
            appendXmlEsc(part, image.name);
            part += R"("/>)";
        }
        part += "</Relationships>";
        return part;
    }

    // Mutable so that the caller can move the picture bytes into the package instead of copying
    // them.
    std::vector<ImageRel>& images() { return images_; }

private:
    // Draws a one-cell table with a grey frame, at least 2200 twentieths of a point high, with the
    // label centred both ways.
    void addScreenshotBox(std::string_view label)
    {
        body_ += R"(<w:tbl><w:tblPr><w:tblW w:w="8200" w:type="dxa"/><w:tblBorders>)"
                 R"(<w:top w:val="single" w:sz="8" w:space="0" w:color="B7B7B7"/>)"
                 R"(<w:left w:val="single" w:sz="8" w:space="0" w:color="B7B7B7"/>)"
                 R"(<w:bottom w:val="single" w:sz="8" w:space="0" w:color="B7B7B7"/>)"
                 R"(<w:right w:val="single" w:sz="8" w:space="0" w:color="B7B7B7"/>)"
                 R"(<w:insideH w:val="nil"/><w:insideV w:val="nil"/></w:tblBorders>)";
        body_ += kCellMargins;
        body_ += R"(</w:tblPr><w:tblGrid><w:gridCol w:w="8200"/></w:tblGrid>)"
                 R"(<w:tr><w:trPr><w:trHeight w:val="2200"/></w:trPr><w:tc><w:tcPr><w:tcW w:w="8200" w:type="dxa"/>)"
                 R"(<w:vAlign w:val="center"/><w:shd w:val="clear" w:color="auto" w:fill="F7F7F7"/></w:tcPr>)"
                 R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:rPr>)";
        body_ += kFonts;
        body_ += R"(<w:color w:val="808080"/><w:sz w:val="18"/></w:rPr><w:t>)";
        appendXmlEsc(body_, label);
        body_ += "</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
        body_ += kSpacerParagraph;
    }

    // Builds one row of four cells, with the coloured number above its caption. There are always
    // four: "90|45" gives 90, 45, 0, 0, and a fifth piece is ignored.
    void addScoreTable(std::string_view marker)
    {
        std::array<std::int64_t, 4> scores{};
        std::size_t taken = 0;
        std::size_t start = 0;
        while (taken < scores.size()) {
            const std::size_t bar = marker.find('|', start);
            // A missing bar makes the length npos, which takes the rest of the marker. After a
            // trailing bar, start equals the size, and substr still gives an empty piece that
            // reads as 0.
            scores[taken++] = leadingInteger(marker.substr(start, bar == std::string_view::npos ? bar : bar - start));
            if (bar == std::string_view::npos) {
                break;
            }
            start = bar + 1;
        }
        body_ += R"(<w:tbl><w:tblPr><w:tblW w:w="8200" w:type="dxa"/><w:tblBorders>)";
        for (const std::string_view side : {"top", "left", "bottom", "right", "insideH", "insideV"}) {
            body_ += "<w:";
            body_ += side;
            body_ += R"( w:val="single" w:sz="4" w:space="0" w:color="E5E7EB"/>)";
        }
        body_ += "</w:tblBorders>";
        body_ += kCellMargins;
        body_ += R"(</w:tblPr><w:tblGrid>)";
        // Four columns of 2050 add up to the table width of 8200; a change to the number of scores
        // must keep that sum.
        for (std::size_t i = 0; i < scores.size(); ++i) {
            body_ += R"(<w:gridCol w:w="2050"/>)";
        }
        body_ += "</w:tblGrid><w:tr>";
        for (std::size_t i = 0; i < scores.size(); ++i) {
            body_ += R"(<w:tc><w:tcPr><w:tcW w:w="2050" w:type="dxa"/>)"
                     R"(<w:shd w:val="clear" w:color="auto" w:fill="FFFFFF"/></w:tcPr>)"
                     R"(<w:p><w:pPr><w:jc w:val="center"/><w:spacing w:after="20"/></w:pPr><w:r><w:rPr>)";
            body_ += kFonts;
            body_ += R"(<w:b/><w:color w:val=")";
            body_ += scoreColour(scores[i]);
            body_ += R"("/><w:sz w:val="28"/></w:rPr><w:t>)";
            // Prints the parsed number, not the marker's text, so the output holds only digits and
            // perhaps a minus sign and needs no escaping.
            body_ += std::to_string(scores[i]);
            body_ += R"(</w:t></w:r></w:p><w:p><w:pPr><w:jc w:val="center"/><w:spacing w:after="0"/></w:pPr>)"
                     R"(<w:r><w:rPr>)";
            body_ += kFonts;
            body_ += R"(<w:color w:val="000000"/><w:sz w:val="14"/></w:rPr><w:t>)";
            appendXmlEsc(body_, kScoreLabels[i]);
            body_ += "</w:t></w:r></w:p></w:tc>";
        }
        body_ += "</w:tr></w:tbl>";
        body_ += kSpacerParagraph;
    }

    // A data URL becomes a picture only when it decodes; anything else is
    // dropped without using a picture number.
    void addPicture(std::string_view marker)
    {
        const std::string_view dataURL = trimSpace(marker);
        const std::size_t comma = dataURL.find(',');
        if (comma == std::string_view::npos || !dataURL.starts_with("data:image/")) {
            return;
        }
        const std::string header = toLowerText(dataURL.substr(0, comma));
        std::string payload;
        payload.reserve(dataURL.size() - comma);
        // White space inside the payload is dropped, so base64 broken up by spaces or tabs reaches
        // the decoder in one piece.
        for (const char c : dataURL.substr(comma + 1)) {
            if (c != '\r' && c != '\n' && c != '\t' && c != ' ') {
                payload += c;
            }
        }
        Result<std::string> decoded = decodeBase64(payload);
        if (!decoded || decoded->empty()) {
            return;
        }
        ImageRel image;
        if (header.find("png") != std::string::npos) {
            image.ext = "png";
            image.contentType = "image/png";
        }
        else if (header.find("webp") != std::string::npos) {
            image.ext = "webp";
            image.contentType = "image/webp";
        }
        else {
            image.ext = "jpg";
            image.contentType = "image/jpeg";
        }
        // Taken only after decoding has succeeded, so the numbers run 1, 2, 3 without gaps. The
        // same number serves the relationship id, the file name and the drawing id, which should
        // be unique in the document.
        const std::string number = std::to_string(images_.size() + 1);
        image.id = "rImg" + number;
        image.name = "image" + number + "." + image.ext;
        image.data = std::move(*decoded);

        body_ += R"(<w:p><w:pPr><w:jc w:val="center"/><w:spacing w:before="80" w:after="140"/></w:pPr>)"
                 R"(<w:r><w:drawing><wp:inline xmlns:wp=")";
        body_ += kNsWp;
        body_ += R"(" distT="0" distB="0" distL="0" distR="0"><wp:extent cx=")";
        body_ += kPictureCx;
        body_ += R"(" cy=")";
        body_ += kPictureCy;
        body_ += R"("/><wp:docPr id=")";
        body_ += number;
        body_ += R"(" name="PageSpeed screenshot"/><a:graphic xmlns:a=")";
        body_ += kNsA;
        body_ += R"("><a:graphicData uri=")";
        body_ += kNsPic;
        body_ += R"("><pic:pic xmlns:pic=")";
        body_ += kNsPic;
        body_ += R"("><pic:nvPicPr><pic:cNvPr id="0" name=")";
        appendXmlEsc(body_, image.name);
        body_ += R"("/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=")";
        body_ += image.id;
        body_ += R"("/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/>)"
                 R"(<a:ext cx=")";
        // The size is given twice, for the space in the text and for the shape itself; both use
        // the same constants so that the picture fills its frame.
        body_ += kPictureCx;
        body_ += R"(" cy=")";
        body_ += kPictureCy;
        body_ += R"("/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>)"
                 R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";
        // Last step, because the XML above still reads the id and the name that are moved away
        // here.
        images_.push_back(std::move(image));
    }

    // Numbers links across all lines, so a URL repeated in different paragraphs keeps one
    // relationship.
    DocxHyperlinks links_;
    std::vector<ImageRel> images_;
    // Finished paragraphs and tables in line order, without the surrounding document element.
    std::string body_;
    bool bullets_ = false;
};

// Gives a content type for every extension used in the package. A new picture extension in
// addPicture needs a Default entry here too, or Word reports the file as damaged.
std::string contentTypesPart()
{
    std::string part(kDeclaration);
    part += R"(<Types xmlns=")";
    part += kNsContentTypes;
    part += R"(">)"
            R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
            R"(<Default Extension="xml" ContentType="application/xml"/>)"
            R"(<Default Extension="jpg" ContentType="image/jpeg"/>)"
            R"(<Default Extension="jpeg" ContentType="image/jpeg"/>)"
            R"(<Default Extension="png" ContentType="image/png"/>)"
            R"(<Default Extension="webp" ContentType="image/webp"/>)"
            R"(<Override PartName="/word/document.xml" )"
            R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
            R"(<Override PartName="/word/styles.xml" )"
            R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
            R"(</Types>)";
    return part;
}

// The entry point of the package: it leads to the main document. Its "rId1" doesn't clash with the
// one in relationshipsPart, since ids are scoped to their own relationships part.
std::string packageRelationshipsPart()
{
    std::string part(kDeclaration);
    part += R"(<Relationships xmlns=")";
    part += kNsPackageRels;
    part += R"("><Relationship Id="rId1" Type=")";
    part += kRelOfficeDocument;
    part += R"(" Target="word/document.xml"/></Relationships>)";
    return part;
}

// Holds document defaults only, no named styles. Runs from plainRun repeat the font and size
// themselves; the defaults also reach paragraphs without runs, and set Russian as the proofing
// language.
std::string stylesPart()
{
    std::string part(kStandaloneDeclaration);
    part += R"(<w:styles xmlns:w=")";
    part += kNsW;
    part += R"("><w:docDefaults><w:rPrDefault><w:rPr>)";
    part += kFonts;
    part += R"(<w:sz w:val="18"/><w:lang w:val="ru-RU"/></w:rPr></w:rPrDefault></w:docDefaults></w:styles>)";
    return part;
}

} // namespace

bool isURLTrailingPunct(char32_t c)
{
    switch (c) {
    case U'.':
    case U',':
    case U';':
    case U':':
    case U'!':
    case U'?':
    case U')':
    case U']':
    case U'}':
    case U'"':
        return true;
    default:
        return false;
    }
}

std::string plainRun(std::string_view text, RunStyle style)
{
    // Callers rely on this: appendLinkedRuns passes the pieces before and after a link without
    // checking whether they are empty.
    if (text.empty()) {
        return {};
    }
    std::string run = "<w:r><w:rPr>";
    run += kFonts;
    switch (style) {
    case RunStyle::Body:
        run += R"(<w:color w:val="000000"/>)";
        break;
    case RunStyle::Heading:
        run += R"(<w:b/><w:color w:val="4D2469"/>)";
        break;
    case RunStyle::Title:
        run += R"(<w:b/><w:color w:val="000000"/>)";
        break;
    case RunStyle::Link:
        run += R"(<w:color w:val="0563C1"/><w:u w:val="single"/>)";
        break;
    }
    // Sizes count half points, so 18 is 9 pt. The space attribute keeps leading and trailing
    // blanks, without which the words around a link would run together.
    run += R"(<w:sz w:val="18"/></w:rPr><w:t xml:space="preserve">)";
    appendXmlEsc(run, text);
    run += "</w:t></w:r>";
    return run;
}

// The map answers repeats and the vector keeps the order for the relationships part. They must
// grow together, because the next id comes from the vector's size: the first URL gets "rId2", the
// second "rId3".
std::string DocxHyperlinks::hyperlinkRelID(const std::string& url)
{
    if (const auto found = ids_.find(url); found != ids_.end()) {
        return found->second;
    }
    std::string id = "rId" + std::to_string(rels_.size() + 2);
    ids_.emplace(url, id);
    rels_.push_back(HyperlinkRel{id, url});
    return id;
}

// Returns the runs and leaves adding them to the caller; only the link table changes. For "see U).
// Next", where U is a URL, the pattern matches "U).", and the result is plain "see ", a link on U,
// plain ")." and plain " Next".
std::string DocxHyperlinks::appendLinkedRuns(std::string_view text, RunStyle style)
{
    // RE2's \s is ASCII white space only, as the URL rule wants.
    static const RE2 kURLPattern(R"((https?://[^\s<>"']+))");
    std::string runs;
    re2::StringPiece rest(text.data(), text.size());
    re2::StringPiece match;
    std::size_t position = 0;
    while (RE2::FindAndConsume(&rest, kURLPattern, &match)) {
        // The match points into the caller's text, so the pointer difference is a byte offset.
        // FindAndConsume shortens only its own view and leaves the text itself in place.
        const auto matchStart = static_cast<std::size_t>(match.data() - text.data());
        const std::size_t matchEnd = matchStart + match.size();
        runs += plainRun(text.substr(position, matchStart - position), style);
        std::size_t urlEnd = matchEnd;
        // Goes back byte by byte. That is enough for UTF-8, as the listed characters are ASCII and
        // no byte of a multi-byte character equals one of them.
        while (urlEnd > matchStart && isURLTrailingPunct(static_cast<unsigned char>(text[urlEnd - 1]))) {
            --urlEnd;
        }
        if (urlEnd == matchStart) {
            runs += plainRun(text.substr(matchStart, matchEnd - matchStart), style);
        }
        else {
            const std::string url(text.substr(matchStart, urlEnd - matchStart));
            runs += R"(<w:hyperlink r:id=")";
            runs += hyperlinkRelID(url);
            runs += R"(" w:history="1">)";
            runs += plainRun(url, RunStyle::Link);
            runs += "</w:hyperlink>";
            runs += plainRun(text.substr(urlEnd, matchEnd - urlEnd), style);
        }
        // Continues after the whole match, cut punctuation included, since that was already
        // written as a plain run.
        position = matchEnd;
    }
    runs += plainRun(text.substr(position), style);
    return runs;
}

Status generateDocxToWriter(const ByteSink& sink, std::string_view text)
{
    DocxDocument document;
    std::size_t index = 0;
    std::size_t start = 0;
    // Runs at least once, so an empty text gives one empty line. A text that ends in a newline
    // also has an empty last line, which becomes an empty paragraph.
    for (;;) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        // Trimming also removes the carriage return of CRLF text, which would otherwise defeat the
        // exact heading and marker comparisons.
        document.addLine(trimSpace(line), index++);
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }

    ZipPackage package;
    package.addEntry("[Content_Types].xml", contentTypesPart());
    package.addEntry("_rels/.rels", packageRelationshipsPart());
    package.addEntry("word/document.xml", document.documentPart());
    package.addEntry("word/styles.xml", stylesPart());
    package.addEntry("word/_rels/document.xml.rels", document.relationshipsPart());
    // Names must match the targets in relationshipsPart, which adds "media/" relative to the word
    // folder. The bytes are moved out, so the document can't supply its pictures a second time.
    for (auto& image : document.images()) {
        package.addEntry("word/media/" + image.name, std::move(image.data));
    }
    Result<std::string> bytes = package.finishToMemory();
    // Returns before the sink is called, so the sink gets a whole package or nothing.
    if (!bytes) {
        return bytes.error();
    }
    return sink(*bytes);
}

} // namespace orv
