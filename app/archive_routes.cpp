#include "app/archive_routes.h"

#include "analysis/compare.h"
#include "app/api_reply.h"
#include "app/api_table.h"
#include "core/json_fields.h"
#include "tables/table_query.h"

#include <string>
#include <vector>

namespace orv {

namespace {

// An assembled reply: its keys go out in ascending byte order.
struct CompareReply {
    CompareReport compare;
    bool ok = true;
    std::vector<CompareRow> rows;
};

const json::Fields<CompareReply>& jsonFields(json::Tag<CompareReply>)
{
    static const json::Fields<CompareReply> fields{
        json::field<&CompareReply::compare>("compare"),
        json::field<&CompareReply::ok>("ok"),
        // The report's own form: null when nothing changed.
        json::field<&CompareReply::rows, json::Presence::NullWhenEmpty>("rows"),
    };
    return fields;
}

} // namespace

void handleSaveCrawl(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    Result<std::string> saved = saveCrawlFile(state);
    if (!saved) {
        replyText(reply, 500, saved.error().message);
        return;
    }
    replyFile(reply, *saved);
}

void handleOpenCrawl(const CrawlFileCompletion& completion, AppState& state, const HttpRequest& request,
                     HttpReply& reply)
{
    // A crawl that runs meanwhile would write its rows into the opened audit.
    std::optional<RunClaim> claim = state.claimRun();
    if (!claim) {
        replyText(reply, 500, "already crawling");
        return;
    }
    Result<std::string> opened = loadCrawlFile(state, queryValue(request.query, "path"), completion);
    claim.reset();
    if (!opened) {
        replyText(reply, 500, opened.error().message);
        return;
    }
    replyFile(reply, *opened);
}

void handleCompareLatest(const CrawlFileCompletion& completion, AppState& state, const HttpRequest& /*request*/,
                         HttpReply& reply)
{
    Result<CompareReport> compared = compareLatestCrawls(state, completion);
    if (!compared) {
        replyText(reply, 400, compared.error().message);
        return;
    }
    // The page opens the comparison tab, which pages the rows and counts them;
    // this reply carries only the first page's worth of each list.
    CompareReply body;
    cutCompareLists(*compared, static_cast<std::size_t>(kMaxTableLimit));
    body.rows = compared->Rows;
    body.compare = std::move(*compared);
    replyStreamedValue(reply, std::move(body));
}

} // namespace orv
