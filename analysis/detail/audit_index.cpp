#include "analysis/detail/audit_index.h"

#include "crawler/url_rules.h"

#include <utility>

namespace orv::detail {

AuditIndex::AuditIndex(const std::vector<PageResult>& rows, const std::vector<const PageResult*>& external)
{
    intern(std::string());
    exact_.reserve(rows.size() + external.size());
    keyOfText_.reserve(rows.size() + external.size());
    rowKeys_.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PageResult& row = rows[i];
        Exact& exact = exact_[row.URL];
        exact.row = static_cast<std::uint32_t>(i);
        exact.status = row.Status;
        const URLKey key = keyOf(row.URL);
        rowKeys_.push_back(key);
        ByKey& byKey = byKey_[key];
        byKey.row = static_cast<std::uint32_t>(i);
        byKey.hasStatus = true;
        byKey.status = row.Status;
    }
    for (const PageResult* row : external) {
        exact_[row->URL].status = row->Status;
        ByKey& byKey = byKey_[keyOf(row->URL)];
        byKey.hasStatus = true;
        byKey.status = row->Status;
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
    const auto it = exact_.find(url);
    if (it != exact_.end()) {
        found.status = it->second.status;
        found.row = it->second.row;
        if (found.row == kNoRow) {
            found.row = byKey_[keyOf(url)].row;
        }
        return found;
    }
    const ByKey& byKey = byKey_[keyOf(url)];
    found.row = byKey.row;
    found.status = byKey.hasStatus ? byKey.status : 0;
    return found;
}

AuditIndex::Found AuditIndex::lookupTransient(std::string_view url) const
{
    Found found;
    const auto it = exact_.find(url);
    if (it != exact_.end()) {
        found.status = it->second.status;
        found.row = it->second.row;
        if (found.row != kNoRow) {
            return found;
        }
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
        if (it == exact_.end() && byKey->hasStatus) {
            found.status = byKey->status;
        }
    }
    return found;
}

std::uint32_t AuditIndex::findPageRow(std::string_view url)
{
    if (const auto it = exact_.find(url); it != exact_.end() && it->second.row != kNoRow) {
        return it->second.row;
    }
    return byKey_[keyOf(url)].row;
}

std::int64_t AuditIndex::statusOf(std::string_view url)
{
    if (const auto it = exact_.find(url); it != exact_.end()) {
        return it->second.status;
    }
    const ByKey& byKey = byKey_[keyOf(url)];
    return byKey.hasStatus ? byKey.status : 0;
}

std::uint32_t AuditIndex::exactRow(std::string_view url) const
{
    const auto it = exact_.find(url);
    return it == exact_.end() ? kNoRow : it->second.row;
}

} // namespace orv::detail
