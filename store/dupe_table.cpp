#include "store/dupe_table.h"

#include "core/text.h"
#include "store/page_kind.h"
#include "store/text_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orv {

namespace {

// Positions of the table's rows in `rows`, in table order: the groups of two
// rows or more, largest first and in order of first appearance among equals,
// each group's rows in list order. `rowAt` gives the PageResult at a position.
// Each row's group is found through one compact table, so an audit of a
// hundred thousand distinct titles costs no allocation per title.
template <class Rows, class RowAt> std::vector<std::size_t> dupeOrder(const Rows& rows, DupeKeyFn key, RowAt rowAt)
{
    TextTable groupOfKey(rows.size(), 0);
    std::vector<std::uint32_t> groupOfRow(rows.size(), TextTable::kNone);
    std::vector<std::uint32_t> sizes; // by group, groups numbered in order of first appearance
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PageResult& row = rowAt(rows, i);
        if (!isPage(row)) {
            continue;
        }
        const std::string_view k = trimSpace(key(row));
        if (k.empty()) {
            continue;
        }
        const std::size_t hash = TextTable::hashOf(k);
        std::size_t slot = groupOfKey.probe(k, hash);
        std::uint32_t group = groupOfKey.idAt(slot);
        if (group == TextTable::kNone) {
            group = groupOfKey.add(slot, k, hash, 0);
            sizes.push_back(0);
        }
        groupOfRow[i] = group;
        ++sizes[group];
    }
    std::vector<std::uint32_t> kept;
    for (std::uint32_t group = 0; group < sizes.size(); ++group) {
        if (sizes[group] >= 2) {
            kept.push_back(group);
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [&](std::uint32_t a, std::uint32_t b) { return sizes[a] > sizes[b]; });
    // Where each kept group's rows begin in the table; the others never get a place.
    std::vector<std::size_t> next(sizes.size(), 0);
    std::size_t total = 0;
    for (const std::uint32_t group : kept) {
        next[group] = total;
        total += sizes[group];
    }
    std::vector<std::size_t> order(total);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint32_t group = groupOfRow[i];
        if (group != TextTable::kNone && sizes[group] >= 2) {
            order[next[group]++] = i;
        }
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
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

} // namespace orv
