#pragma once

#include "core/shared_text.h"

#include <string>
#include <utility>
#include <vector>

namespace orv::test {

// A record of any kind that carries a URL, everything else empty.
template <class T> T withURL(std::string url)
{
    T record;
    record.URL = std::move(url);
    return record;
}

// A list of shared texts (a crawl path, outlinks) from plain ones, each its
// own text: to build a record's list, or to compare one with the texts it
// should hold.
inline std::vector<SharedText> sharedTexts(const std::vector<std::string>& texts)
{
    std::vector<SharedText> shared;
    shared.reserve(texts.size());
    for (const std::string& text : texts) {
        shared.emplace_back(text);
    }
    return shared;
}

// The texts of a list of shared texts, to compare with a list of strings.
inline std::vector<std::string> plainTexts(const std::vector<SharedText>& texts)
{
    return std::vector<std::string>(texts.begin(), texts.end());
}

} // namespace orv::test
