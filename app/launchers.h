#pragma once

// Opening an address in the user's browser and a written file in the
// application registered for it, outside the program's window.

#include <chrono>
#include <string_view>

namespace orv {

// Only absolute http(s) addresses are opened; anything else is ignored. Waits
// `pause` in the caller's thread first (the page's click has to settle), then
// tries the desktop's default handler, "xdg-open" and "open" in that order, each
// with the address as one argument. Reports nothing.
void openBrowser(std::string_view url, std::chrono::milliseconds pause = std::chrono::milliseconds(300));

// An empty path does nothing; a relative one is made absolute against the
// working folder. Same launch chain as openBrowser. Reports nothing.
void openFilePath(std::string_view path);

// Whether openBrowser accepts `url`: scheme http or https in any letter case,
// "://", a non-empty rest without spaces or control characters.
bool isWebAddress(std::string_view url);

} // namespace orv
