#pragma once
// The start route and the crawl context the program's crawls share: the end
// of a crawl reaches enrichment, the issues library and the site lookups
// through the hooks filled here.
#include "crawler/crawler.h"
#include "platform/http_message.h"

namespace orv {

class BackgroundTasks;

// The hooks of the end of a crawl over the analysis subsystem; crawl workers
// still inside a fetch after a stop are handed to `tasks`.
CrawlHooks programCrawlHooks(BackgroundTasks& tasks);

// start: claims the running flag and starts the crawl as a task of `tasks` on
// `crawl`, which both outlive it.
void handleStart(BackgroundTasks& tasks, CrawlContext& crawl, const HttpRequest& request, HttpReply& reply);

} // namespace orv
