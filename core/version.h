#pragma once

#include <string_view>

namespace orv {

// The program's version: crawl files, the release check and the page show it.
inline constexpr std::string_view appVersion = "5.0.0";

} // namespace orv
