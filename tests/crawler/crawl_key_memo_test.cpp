#include "crawler/crawl_key_memo.h"

#include "crawler/url_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// The memo must give exactly the keys of the pure function, also after it fills
// up and starts afresh, and must not depend on the options record it was given.
TEST(CrawlKeyMemo, SameKeysAsNormalizeCrawlURL)
{
    CrawlOptions options;
    options.IgnoreFragments = true;
    options.RemoveURLParams = {"utm"};
    CrawlKeyMemo memo(options, 3);
    options.RemoveURLParams.clear();

    CrawlOptions expectedOptions;
    expectedOptions.IgnoreFragments = true;
    expectedOptions.RemoveURLParams = {"utm"};
    const char* urls[] = {
        "https://ex.com/a?utm=1&b=2#f",
        "https://ex.com/a?utm=1&b=2#f",
        " https://ex.com/b ",
        "https://ex.com/c",
        "https://ex.com/d?z&y",
        "",
        "http://ex.com:99999/",
        "https://ex.com/a?utm=1&b=2#f",
        "https://ex.com/b",
    };
    for (int round = 0; round < 2; ++round) {
        for (const char* url : urls) {
            EXPECT_EQ(memo.key(url), normalizeCrawlURL(url, expectedOptions)) << url;
            EXPECT_LE(memo.size(), 3u);
        }
    }
}

} // namespace
} // namespace orv
