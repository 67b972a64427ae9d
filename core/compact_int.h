#pragma once

// A signed whole number held in a narrower type, for the fields of records a
// program keeps by the million (the link records: statuses in 16 bits, depths
// in 32). A value that fits the narrow type's usual range is held as itself; a
// rare one that does not (a crawl file may hold any number) is held exactly, as
// a code into a table of the process, so that nothing is ever wrapped.
//
// The table hands out one code per distinct value and keeps it for the life of
// the process, so a copy is a plain copy of the narrow field and equal values
// hold equal codes. It has room for kWideCodes distinct values per narrow type;
// the one past that throws std::length_error.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace orv {

namespace compact_int_detail {

// The code of `value` in the table of narrow types of `narrowBytes` bytes
// (adding it when new); throws std::length_error once the table is full.
std::uint32_t codeOf(std::size_t narrowBytes, std::int64_t value, std::uint32_t capacity);
// The value of a code codeOf handed out. Any thread.
std::int64_t valueOf(std::size_t narrowBytes, std::uint32_t code) noexcept;

} // namespace compact_int_detail

template <class Narrow> class CompactInt {
    static_assert(std::is_signed_v<Narrow> && std::is_integral_v<Narrow> && sizeof(Narrow) <= 4);

public:
    // The codes take the lowest narrow values: far below any status or depth.
    static constexpr std::uint32_t kWideCodes = sizeof(Narrow) == 2 ? (1U << 14) : (1U << 24);
    static constexpr std::int64_t kLowest = std::int64_t{std::numeric_limits<Narrow>::min()} + kWideCodes;
    static constexpr std::int64_t kHighest = std::numeric_limits<Narrow>::max();

    constexpr CompactInt() noexcept = default;
    // Implicit, as the plain integer field it stands for was.
    constexpr CompactInt(std::int64_t value) : stored_(held(value)) {}

    constexpr operator std::int64_t() const noexcept
    {
        if (stored_ >= kLowest) {
            return stored_;
        }
        return compact_int_detail::valueOf(sizeof(Narrow), static_cast<std::uint32_t>(stored_ - kMin));
    }

private:
    static constexpr std::int64_t kMin = std::numeric_limits<Narrow>::min();

    static constexpr Narrow held(std::int64_t value)
    {
        if (value >= kLowest && value <= kHighest) {
            return static_cast<Narrow>(value);
        }
        return static_cast<Narrow>(kMin + compact_int_detail::codeOf(sizeof(Narrow), value, kWideCodes));
    }

    Narrow stored_ = 0;
};

template <class T> struct IsCompactInt : std::false_type {
};
template <class Narrow> struct IsCompactInt<CompactInt<Narrow>> : std::true_type {
};

} // namespace orv
