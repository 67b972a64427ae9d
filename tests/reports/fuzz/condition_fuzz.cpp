// Feeds arbitrary bytes to the show_when condition parser and the variable
// substitution over a context that has every kind of name filled in: whatever the
// input, evaluation must not crash, and the same text must always give the same
// answer. The first line of the input is taken as the condition, the rest as a
// block body.

#include "reports/block_renderers.h"
#include "reports/renderer.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const orv::reportTemplateContext& fuzzContext()
{
    static const orv::reportTemplateContext ctx = [] {
        orv::AuditReport report;
        report.SiteURL = "https://fuzz.example/";
        report.SiteInfo.UniqueChecked = true;
        report.SiteInfo.UniquePercent = 75;
        report.SiteInfo.PSMobilePerformance = 56;
        orv::PageResult page;
        page.URL = "https://fuzz.example/a";
        page.Status = 404;
        page.Title = "T";
        report.Rows = orv::shareRows({page, page});
        orv::IssueRecord issue;
        issue.Code = "redirect_loop";
        issue.Severity = "high";
        issue.Count = 2;
        issue.URLs = {orv::SharedText("u1"), orv::SharedText("u2")};
        report.Issues = {issue};
        orv::PageResult external;
        external.URL = "https://other.example/";
        report.External = orv::shareRows({external});
        return orv::newReportTemplateContext(report);
    }();
    return ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t lineEnd = input.find('\n');
    const std::string_view condition = input.substr(0, lineEnd);
    const std::string_view body = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);

    const orv::reportTemplateContext& ctx = fuzzContext();
    const bool shown = ctx.showBlock(condition);
    if (ctx.showBlock(condition) != shown || ctx.showBlock(input) != ctx.showBlock(input)) {
        std::abort();
    }
    (void)ctx.issueExists(condition);

    const std::string replaced = ctx.replaceVars(body);
    if (body.find("{{") == std::string_view::npos && replaced != body) {
        std::abort(); // text without a placeholder comes back unchanged
    }
    orv::TemplateBlock block;
    block.ID = "fuzz";
    block.Type = "static_text";
    block.Enabled = true;
    block.ShowWhen = std::string(condition);
    block.Body = std::string(body);
    (void)orv::renderTemplateBlock(ctx, block);
    return 0;
}
