/*
 * Builds tables of the rows that share a key such as a title or description, and sorted lists of
 * distinct texts. Both table overloads get row positions from one grouping routine and then copy
 * the elements at those positions, so they order their results alike. Keys are compared after
 * trimming, and rows with a blank key are left out.
 */
#include "core/dupe_table.h"

#include "core/text.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>

namespace orv {

namespace {

// Positions of the table's rows in `rows`, in table order. `rowAt` gives the
// PageResult at a position.
template <class Rows, class RowAt> std::vector<std::size_t> dupeOrder(const Rows& rows, DupeKeyFn key, RowAt rowAt)
{
    // The keys are views, not copies, so the texts behind them must stay in place until the
    // grouping is done.
    std::unordered_map<std::string_view, std::size_t> groupOfKey;
    std::vector<std::vector<std::size_t>> groups; // in order of the key's first appearance
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string_view k = trimSpace(key(rowAt(rows, i)));
        if (k.empty()) {
            continue;
        }
        auto [it, added] = groupOfKey.try_emplace(k, groups.size());
        if (added) {
            groups.emplace_back();
        }
        groups[it->second].push_back(i);
    }
    std::erase_if(groups, [](const auto& group) { return group.size() < 2; });
    // Largest group first; the stable sort keeps groups of equal size in order of first
    // appearance. Keys A, B, A, C, B, B give groups {0,2}, {1,4,5}, {3}; C is dropped and the
    // order becomes 1, 4, 5, 0, 2.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::vector<std::size_t> order;
    for (const auto& group : groups) {
        order.insert(order.end(), group.begin(), group.end());
    }
    return order;
}

} // namespace

std::string_view titleDupeKey(const PageResult& row)
{
    return row.Title;
}

std::string_view descriptionDupeKey(const PageResult& row)
{
    return row.Desc;
}

std::vector<PageResult> buildDupeTable(const std::vector<PageResult>& rows, DupeKeyFn key)
{
    std::vector<PageResult> table;
    for (std::size_t i :
         dupeOrder(rows, key, [](const auto&list, std::size_t at) -> const PageResult& { return list[at]; })) {
        table.push_back(rows[i]);
    }
    return table;
}

// The key is read through each element, so none may be null.
PageRows buildDupeTable(const PageRows& rows, DupeKeyFn key)
{
    PageRows table;
    for (std::size_t i :
         dupeOrder(rows, key, [](const auto&list, std::size_t at) -> const PageResult& { return *list[at]; })) {
        table.push_back(rows[i]);
    }
    return table;
}

std::vector<std::string> uniqueStrings(const std::vector<std::string>& texts)
{
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const std::string& text : texts) {
        if (const std::string_view trimmed = trimSpace(text); !trimmed.empty()) {
            out.emplace_back(trimmed);
        }
    }
    // std::unique drops only neighbouring repeats, hence the sort before it: " b", "a", "b "
    // become "a", "b".
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace orv
