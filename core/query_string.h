#pragma once
// Query strings in the form encoding: the one reader of their pairs, for the
// request queries of the routes and the URL rules' query parameters.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

// Form data as (name, value) pairs in the order written.
using FormValues = std::vector<std::pair<std::string, std::string>>;

// Splits at "&" and each pair at its first "="; skips empty pairs and the pairs a
// form reader rejects (one holding ";" or a broken percent escape).
FormValues parseFormQuery(std::string_view query);

// The first value of a query key in form encoding; an absent key (or one whose
// value holds a broken escape) reads as empty text.
std::string queryValue(std::string_view query, std::string_view key);

} // namespace orv
