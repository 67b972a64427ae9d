#pragma once

// Small builders and file helpers shared by the export tests.

#include "store/page_records.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace orv::test {

// A page with a URL, status 200 and an HTML content type; `edit` sets the rest.
template <class Edit> PageResult page(std::string url, Edit&& edit)
{
    PageResult p;
    p.URL = std::move(url);
    p.Status = 200;
    p.ContentType = SharedText("text/html; charset=utf-8");
    edit(p);
    return p;
}
inline PageResult page(std::string url)
{
    return page(std::move(url), [](PageResult&) {});
}

inline std::vector<std::string> urlsOf(const std::vector<PageResult>& pages)
{
    std::vector<std::string> urls;
    for (const auto& p : pages) {
        urls.push_back(p.URL);
    }
    return urls;
}

inline std::vector<std::string> folderEntries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline unsigned permissionsOf(const std::filesystem::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

// Pins the umask for one scope, so that created modes are those asked for.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(saved_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t saved_;
};

} // namespace orv::test
