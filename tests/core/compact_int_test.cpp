/*
 * Checks that CompactInt, stored in two or four bytes, gives back the full 64-bit number it was
 * made from. Each number goes into both widths of a Held, is read back, copied and compared, then
 * written as JSON and decoded strictly into a fresh Held.
 */
#include "core/compact_int.h"
#include "core/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orv {
namespace {

struct Held {
    CompactInt<std::int16_t> narrow;
    CompactInt<std::int32_t> wide;
};

const json::Fields<Held>& jsonFields(json::Tag<Held>)
{
    // Since narrow is left out at zero, reading such a text back relies on a fresh Held starting
    // at zero.
    static const json::Fields<Held> fields{
        json::field<&Held::narrow, json::Presence::OmitEmpty>("narrow"),
        json::field<&Held::wide>("wide"),
    };
    return fields;
}

TEST(CompactInt, EveryNumberComesBackExactlyAndEqualNumbersAreEqual)
{
    static_assert(sizeof(CompactInt<std::int16_t>) == 2 && sizeof(CompactInt<std::int32_t>) == 4);
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // Neighbours such as 32767 and 32768 lie on both sides of a storage limit, so numbers that fit
    // the bytes and numbers that do not are both covered.
    const std::vector<std::int64_t> numbers = {
        0,      1,      -1,    200,   999,        32767,      32768,         -16384,        -16385,
        -32768, -32769, 40000, 65536, 2147483647, 2147483648, -2147483648LL, -2147483649LL, std::int64_t{1} << 40,
        kMin,   kMax};
    for (const std::int64_t n : numbers) {
        SCOPED_TRACE(std::to_string(n));
        const Held held{n, n};
        EXPECT_EQ(static_cast<std::int64_t>(held.narrow), n);
        EXPECT_EQ(static_cast<std::int64_t>(held.wide), n);
        const Held copy = held;
        EXPECT_TRUE(copy.narrow == held.narrow && copy.wide == held.wide);
        EXPECT_TRUE(CompactInt<std::int16_t>(n) == held.narrow) << "one code per number";

        const std::string text = json::toCompact(held);
        // For 200 this is {"narrow":200,"wide":200}; for 0 it is {"wide":0}.
        EXPECT_EQ(text, (n == 0 ? std::string("{") : "{\"narrow\":" + std::to_string(n) + ",") +
                            "\"wide\":" + std::to_string(n) + "}");
        Held read;
        ASSERT_TRUE(json::decodeStrict(text, read)) << text;
        EXPECT_EQ(static_cast<std::int64_t>(read.narrow), n);
        EXPECT_EQ(static_cast<std::int64_t>(read.wide), n);
    }
    // Neither number fits in 16 bits, yet they must not compare equal.
    EXPECT_FALSE(CompactInt<std::int16_t>(40000) == CompactInt<std::int16_t>(40001));
}

} // namespace
} // namespace orv
