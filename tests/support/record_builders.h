#pragma once

#include <string>
#include <utility>

namespace orv::test {

// A record of any kind that carries a URL, everything else empty.
template <class T> T withURL(std::string url)
{
    T record;
    record.URL = std::move(url);
    return record;
}

} // namespace orv::test
