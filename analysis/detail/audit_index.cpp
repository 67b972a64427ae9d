#include "analysis/detail/audit_index.h"

#include "crawler/url_rules.h"

#include <utility>

namespace orv::detail {

AuditIndex::AuditIndex(const std::vector<PageResult>& rows, const std::vector<const PageResult*>& external)
{
    intern(std::string());
    exact_.reserve(rows.size() + external.size());
    rowKeys_.reserve(rows.size());
    auto enter = [&](const std::string& url, std::int64_t status) -> Exact& {
        const auto [it, added] = exact_.try_emplace(url);
        if (added) {
            it->second.key = intern(normalizeURLForCompare(url));
        }
        it->second.status = status;
        ByKey& byKey = byKey_[it->second.key];
        byKey.hasStatus = true;
        byKey.status = status;
        return it->second;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Exact& exact = enter(rows[i].URL, rows[i].Status);
        exact.row = static_cast<std::uint32_t>(i);
        byKey_[exact.key].row = static_cast<std::uint32_t>(i);
        rowKeys_.push_back(exact.key);
    }
    for (const PageResult* row : external) {
        enter(row->URL, row->Status);
    }
}

URLKey AuditIndex::intern(std::string normalized)
{
    if (const auto it = keyIds_.find(normalized); it != keyIds_.end()) {
        return it->second;
    }
    const auto key = static_cast<URLKey>(keyTexts_.size());
    keyTexts_.push_back(std::move(normalized));
    keyIds_.emplace(keyTexts_.back(), key);
    byKey_.emplace_back();
    return key;
}

URLKey AuditIndex::keyOf(std::string_view url)
{
    if (const auto it = exact_.find(url); it != exact_.end()) {
        return it->second.key;
    }
    if (const auto it = keyOfText_.find(url); it != keyOfText_.end()) {
        return it->second;
    }
    const URLKey key = intern(normalizeURLForCompare(url));
    keyOfText_.emplace(url, key);
    return key;
}

AuditIndex::Found AuditIndex::lookup(std::string_view url)
{
    Found found;
    if (const auto it = exact_.find(url); it != exact_.end()) {
        const Exact& exact = it->second;
        found.status = exact.status;
        found.exactRow = exact.row;
        found.key = exact.key;
        found.row = exact.row != kNoRow ? exact.row : byKey_[exact.key].row;
        return found;
    }
    found.key = keyOf(url);
    const ByKey& byKey = byKey_[found.key];
    found.row = byKey.row;
    found.status = byKey.hasStatus ? byKey.status : 0;
    return found;
}

AuditIndex::Found AuditIndex::lookupTransient(std::string_view url) const
{
    Found found;
    const auto it = exact_.find(url);
    if (it != exact_.end()) {
        const Exact& exact = it->second;
        found.status = exact.status;
        found.exactRow = exact.row;
        found.row = exact.row != kNoRow ? exact.row : byKey_[exact.key].row;
        return found;
    }
    const ByKey* byKey = nullptr;
    if (const auto memo = keyOfText_.find(url); memo != keyOfText_.end()) {
        byKey = &byKey_[memo->second];
    }
    else if (const auto known = keyIds_.find(normalizeURLForCompare(url)); known != keyIds_.end()) {
        byKey = &byKey_[known->second];
    }
    if (byKey != nullptr) {
        found.row = byKey->row;
        found.status = byKey->hasStatus ? byKey->status : 0;
    }
    return found;
}

std::uint32_t AuditIndex::findPageRow(std::string_view url)
{
    return lookup(url).row;
}

std::int64_t AuditIndex::statusOf(std::string_view url)
{
    return lookup(url).status;
}

std::uint32_t AuditIndex::exactRow(std::string_view url) const
{
    const auto it = exact_.find(url);
    return it == exact_.end() ? kNoRow : it->second.row;
}

} // namespace orv::detail
