#pragma once
// Values of a request's query string in the form encoding.
#include <string>
#include <string_view>

namespace orv {

// The first value of a query key in form encoding; an absent key (or one whose
// value holds a broken escape) reads as empty text.
std::string queryValue(std::string_view query, std::string_view key);

} // namespace orv
