#include "platform/http_message.h"

#include <algorithm>
#include <cctype>

namespace orv {
namespace {

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

const std::string* findHeader(const HeaderList& headers, std::string_view name)
{
    for (const auto& [key, value] : headers)
        if (sameName(key, name))
            return &value;
    return nullptr;
}

void HttpReply::setHeader(std::string name, std::string value)
{
    std::erase_if(headers, [&](const auto& entry) { return sameName(entry.first, name); });
    headers.emplace_back(std::move(name), std::move(value));
}

const std::string* HttpReply::header(std::string_view name) const
{
    return findHeader(headers, name);
}

} // namespace orv
