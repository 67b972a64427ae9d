#pragma once

// The block renderers: each block of a template becomes a piece of report text,
// chosen by the block's type word (compared exactly). They read only the
// rendering context and the block, never fail, and an empty piece means the
// block prints nothing. Every list is capped (10 URLs per issue, status and
// duplicate section, max_rows outgoing links and image pages, 8 priority fixes),
// with a "...и ещё N" line for what was left out, so the text stays short
// whatever the size of the site. The full report reuses the duplicate sections
// and the list of necessary works.

#include "reports/audit_template.h"
#include "reports/renderer.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Dispatches on the block's type: "301", "302", "404", "status", "redirects";
// "table", "url_table", "issue_table"; "images"; "robots"; "sitemap";
// "summary"; "pagespeed"; "duplicates"; "page_break"; "uniqueness";
// "issue_block"; and static text for "static_text", "custom_markdown" and every
// other word.
std::string renderTemplateBlock(const reportTemplateContext& ctx, const TemplateBlock& block);

std::string renderStaticBlock(const reportTemplateContext& ctx, const TemplateBlock& block);
std::string renderPageBreakBlock(const TemplateBlock& block);
// The audit summary; a "summary" block whose id or table_source is
// "priority_work" prints the list of necessary works instead.
std::string renderSummaryBlock(const reportTemplateContext& ctx);
std::string renderUniquenessBlock(const reportTemplateContext& ctx);
// The robots, sitemap and duplicate blocks are chosen by their ids; any other
// issue block prints the issue of its issue_code.
std::string renderIssueBlock(const reportTemplateContext& ctx, const TemplateBlock& block);
std::string renderRobotsBlock(const reportTemplateContext& ctx);
std::string renderSitemapBlock(const reportTemplateContext& ctx);
// table_source "http_errors" or "external_urls"; any other source prints nothing.
std::string renderTableBlock(const reportTemplateContext& ctx, const TemplateBlock& block);
std::string renderHTTPStatusBlock(const reportTemplateContext& ctx);
std::string renderDuplicateTitleBlock(const reportTemplateContext& ctx);
std::string renderDuplicateDescriptionBlock(const reportTemplateContext& ctx);
// A limit below 1 means 10.
std::string renderExternalLinksBlock(const reportTemplateContext& ctx, std::int64_t maxRows);
std::string renderImagesBlock(const reportTemplateContext& ctx, const TemplateBlock& block);
std::string renderPageSpeedBlock(const reportTemplateContext& ctx);
std::string renderPriorityWorkBlock(const reportTemplateContext& ctx);

// Appends one duplicate section (heading, the count sentence filled from
// `format`, at most 10 URLs, largest group first) and returns the number of
// duplicated URLs; 0 means nothing was appended.
std::int64_t appendDupeSection(std::string& out, std::string_view heading, std::string_view format,
                               const std::map<std::string, std::vector<std::string>>& values);

} // namespace orv
