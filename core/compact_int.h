#pragma once

// A signed whole number held in a narrower type, for the fields of records a
// program keeps by the million (the link records: statuses in 16 bits, depths
// in 32). A value that fits the narrow type's usual range is held as itself; a
// rare one that does not (a crawl file may hold any number) is held exactly, as
// a code into a table of the process, so that nothing is ever wrapped.
//
// The table hands out one code per distinct value and keeps it for the life of
// the process, so a copy is a plain copy of the narrow field. It has room for
// kWideCodes distinct values per narrow type; the constructor throws
// std::length_error for the one past that. Code that turns outside input into
// these numbers takes tryFrom instead, inside a WideValueBatch (a file being
// read and completed), which refuses the input rather than let it fill a
// table.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>

namespace orv {

namespace compact_int_detail {

// The code of `value` in the table of narrow types of `narrowBytes` bytes
// (adding it when new); throws std::length_error once the table is full.
std::uint32_t codeOf(std::size_t narrowBytes, std::int64_t value, std::uint32_t capacity);
// As codeOf, but no code when the value may not be added: the table is full,
// or the batch open on this thread would pass its share.
std::optional<std::uint32_t> tryCodeOf(std::size_t narrowBytes, std::int64_t value, std::uint32_t capacity) noexcept;
// The value of a code codeOf handed out. Any thread.
std::int64_t valueOf(std::size_t narrowBytes, std::uint32_t code) noexcept;

} // namespace compact_int_detail

// The wide values one piece of outside input (a crawl file) brings, kept apart
// until the input has been read whole: commit() adds them to the tables, and a
// batch left without it adds nothing. While it is open on a thread, tryFrom on
// that thread refuses a value once the input would take more than
// kShareDenominator-th of the room a table had left when the batch began, so
// no one input can fill a table and leave every later one refused. Every wide
// value made on that thread meanwhile joins the batch, the constructor's too
// (which throws std::length_error where tryFrom refuses): work that follows
// the reading of the input (its completion) runs inside the batch, takes its
// values with tryFrom first, and the batch commits after it.
// One batch per thread at a time; it must end on the thread that opened it.
class WideValueBatch {
public:
    static constexpr std::uint32_t kShareDenominator = 4;

    WideValueBatch();
    ~WideValueBatch();
    WideValueBatch(const WideValueBatch&) = delete;
    WideValueBatch& operator=(const WideValueBatch&) = delete;

    void commit() noexcept;

    struct State;

private:
    State* state_;
};

template <class Narrow> class CompactInt {
    static_assert(std::is_signed_v<Narrow> && std::is_integral_v<Narrow> && sizeof(Narrow) <= 4);

public:
    // The codes take the lowest narrow values: far below any status or depth.
    static constexpr std::uint32_t kWideCodes = sizeof(Narrow) == 2 ? (1U << 14) : (1U << 16);
    static constexpr std::int64_t kLowest = std::int64_t{std::numeric_limits<Narrow>::min()} + kWideCodes;
    static constexpr std::int64_t kHighest = std::numeric_limits<Narrow>::max();

    constexpr CompactInt() noexcept = default;
    // Implicit, as the plain integer field it stands for was.
    constexpr CompactInt(std::int64_t value) : stored_(held(value)) {}

    // The number when it can be held, without throwing; nothing when its table
    // is full or the open batch refuses it.
    static std::optional<CompactInt> tryFrom(std::int64_t value) noexcept
    {
        CompactInt out;
        if (value >= kLowest && value <= kHighest) {
            out.stored_ = static_cast<Narrow>(value);
            return out;
        }
        const std::optional<std::uint32_t> code = compact_int_detail::tryCodeOf(sizeof(Narrow), value, kWideCodes);
        if (!code) {
            return std::nullopt;
        }
        out.stored_ = static_cast<Narrow>(kMin + *code);
        return out;
    }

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
