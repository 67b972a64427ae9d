/*
 * Points ORVANTA_AUDITS_DIR at a private folder for the life of each test and puts the old value
 * back afterwards, so code that looks up the audits folder works on throwaway files. Free helpers
 * build page and link records and feed them to an AppState. The variable belongs to the whole
 * process, so two fixtures alive at once would overwrite each other's folder. storeCrawl reads
 * rows and links for their inlinks first and only then moves them into the store.
 */
#pragma once

// Shared set-up of the archive tests: a fresh audits folder per test, and a
// small audit put into a store the way a finished crawl leaves it.

#include "store/audit_store.h"
#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace orv::test {

class AuditsFolderTest : public ::testing::Test {
protected:
    AuditsFolderTest()
    {
        // The text is copied because setenv may invalidate the pointer that getenv returned. An
        // unset variable leaves saved_ empty, which is kept apart from one set to an empty text.
        if (const char* old = std::getenv("ORVANTA_AUDITS_DIR")) {
            saved_ = old;
        }
        // One level below the sandbox, which leaves outside() as a place beyond the audits folder.
        audits_ = sandbox_.path() / "audits";
        std::filesystem::create_directories(audits_);
        ::setenv("ORVANTA_AUDITS_DIR", audits_.c_str(), 1);
    }
    ~AuditsFolderTest() override
    {
        if (saved_) {
            ::setenv("ORVANTA_AUDITS_DIR", saved_->c_str(), 1);
        }
        else {
            ::unsetenv("ORVANTA_AUDITS_DIR");
        }
    }

    const std::filesystem::path& audits() const { return audits_; }
    const std::filesystem::path& outside() const { return sandbox_.path(); }

    std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& text) const
    {
        std::filesystem::path full = path.is_absolute() ? path : audits_ / path;
        // The temporary stream closes at the end of the statement, so the text is in the file
        // before the path is returned. Parent folders must exist already.
        std::ofstream(full, std::ios::binary) << text;
        return full;
    }

    std::vector<std::string> auditEntries() const
    {
        // directory_iterator gives no fixed order, so compare these names without regard to it.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(audits_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

private:
    SandboxDir sandbox_;
    std::filesystem::path audits_;
    std::optional<std::string> saved_;
};

inline std::string readAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline PageResult page(std::string url, std::int64_t status, std::string title = {})
{
    PageResult row;
    row.URL = std::move(url);
    row.Status = status;
    row.Title = std::move(title);
    return row;
}

inline LinkRecord link(std::string source, std::string target, std::string type, bool internal)
{
    LinkRecord record;
    record.Source = SharedText(std::move(source));
    record.Target = SharedText(std::move(target));
    // Copied here and moved on the next line: the other way round, this would read a moved-from
    // string.
    record.Type = SharedText(type);
    record.LinkType = SharedText(std::move(type));
    record.IsInternal = internal;
    return record;
}

// Registers inlinks as the crawl does (outlinks, then an internal redirect),
// then stores rows, links and derived tables like the end of a crawl.
inline void storeCrawl(AppState& state, const std::string& baseURL, std::vector<PageResult> rows,
                       std::vector<LinkRecord> links)
{
    for (const auto& row : rows) {
        for (const auto& target : row.Outlinks) {
            state.inlinks().Add(row.URL, target);
        }
    }
    for (const auto& record : links) {
        if (record.Type == "redirect" && record.IsInternal) {
            state.inlinks().Add(record.Source, record.Target);
        }
    }
    state.write([&](AuditData& d) {
        d.baseURL = baseURL;
        d.siteInfo.BaseURL = baseURL;
    });
    state.addLinks(std::move(links));
    state.replaceInternalRows(std::move(rows));
}

} // namespace orv::test
