/*
 * Hands addresses and files to the desktop, trying one way of launching after another until one
 * reports success. Both public openers end in launchChain, which drops the last result, so callers
 * hear of no failure.
 */
#include "app/launchers.h"

#include "core/text.h"
#include "platform/launcher.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace orv {

namespace {

// An empty uri skips the default handler, leaving only the two programs, which get the argument
// instead.
void launchChain(const std::string& uri, const std::string& argument)
{
    auto& backend = platform::launchBackend();
    if (!uri.empty() && backend.openWithDefaultHandler(uri)) {
        return;
    }
    if (backend.startProgram({"xdg-open", argument})) {
        return;
    }
    (void)backend.startProgram({"open", argument});
}

} // namespace

bool isWebAddress(std::string_view url)
{
    std::string_view rest;
    if (startsWithIgnoreAsciiCase(url, "https://")) {
        rest = url.substr(8);
    }
    else if (startsWithIgnoreAsciiCase(url, "http://")) {
        rest = url.substr(7);
    }
    else {
        return false;
    }
    if (rest.empty() || rest.front() == '/') {
        return false; // no host
    }
    for (const char c : rest) {
        // Without the cast, bytes from 0x80 up could be negative and fail the test below; as it
        // is, they are accepted.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) {
            return false;
        }
    }
    return true;
}

void openBrowser(std::string_view url, std::chrono::milliseconds pause)
{
    if (!isWebAddress(url)) {
        return;
    }
    std::this_thread::sleep_for(pause);
    const std::string address(url);
    launchChain(address, address);
}

void openFilePath(std::string_view path)
{
    if (path.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
    // On failure the path stays as given; if relative, it gets no file URI.
    if (ec) {
        absolute = std::filesystem::path(path);
    }
    const std::string text = absolute.string();
    launchChain(absolute.is_absolute() ? platform::fileUri(text) : std::string(), text);
}

} // namespace orv
