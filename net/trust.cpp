/*
 * Two TLS libraries are given the same extra CA file in different forms. curlCABundle joins the
 * system bundle and the extra file into one PEM text held in memory, while trustInto has OpenSSL
 * load its default paths and then the file itself. Both take the path from extraCAFile. An
 * unreadable extra file adds nothing to the text for libcurl, but makes trustInto return an error.
 */
#include "net/trust.h"

#include "core/text.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace orv {
namespace {

std::string fileText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where libcurl looks for the system bundle when none is given.
std::string systemBundlePath()
{
    static const std::string path = [] {
        std::string found;
        curl_global_init(CURL_GLOBAL_DEFAULT); // counted: safe beside other callers
        if (CURL* probe = curl_easy_init()) {
            char* systemPath = nullptr;
            if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &systemPath) == CURLE_OK && systemPath != nullptr) {
                // Copied at once, because the string belongs to the handle, which is cleaned up
                // below.
                found = systemPath;
            }
            curl_easy_cleanup(probe);
        }
        return found;
    }();
    return path;
}

} // namespace

std::string extraCAFile()
{
    const char* value = std::getenv("ORVANTA_CA_FILE");
    return value == nullptr ? std::string() : std::string(trimSpace(value));
}

std::shared_ptr<const std::string> curlCABundle()
{
    static std::mutex mutex;
    static std::string cachedFor;
    static std::shared_ptr<const std::string> cached;

    const std::string extra = extraCAFile();
    if (extra.empty()) {
        return nullptr;
    }
    std::lock_guard lock(mutex);
    // The cache is keyed by the path alone: a file rewritten under the same name is not read again
    // until the setting changes.
    if (!cached || cachedFor != extra) {
        std::string bundle;
        if (const std::string system = systemBundlePath(); !system.empty()) {
            bundle = fileText(system.c_str());
            // Keeps the last PEM line of a file without a final newline from running into the next
            // BEGIN line.
            bundle += '\n';
        }
        bundle += fileText(extra.c_str());
        bundle += '\n';
        cached = std::make_shared<const std::string>(std::move(bundle));
        cachedFor = extra;
    }
    return cached;
}

Status trustInto(SSL_CTX* ctx)
{
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        // SSL_get_error consults the thread's error queue, so leftovers could make a later call
        // look failed.
        ERR_clear_error();
        return makeError("cannot load the system's trusted roots");
    }
    const std::string extra = extraCAFile();
    if (!extra.empty() && SSL_CTX_load_verify_locations(ctx, extra.c_str(), nullptr) != 1) {
        ERR_clear_error();
        return makeError("cannot load the CA file " + extra);
    }
    return ok();
}

} // namespace orv
