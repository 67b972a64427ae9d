#include "core/query_string.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// queryValue reads the pairs parseFormQuery keeps: the first one of the key
// wins, and a pair the form reading rejects is passed over, not read as empty.
TEST(QueryValue, FirstKeptPairOfTheKey)
{
    struct Case {
        const char* query;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"", "a", ""},           {"a=1", "a", "1"},       {"a=1&a=2", "a", "1"},   {"b=1&a=2", "a", "2"},
        {"a", "a", ""},          {"a=", "a", ""},         {"=v", "", "v"},         {"a+b=c+d&a=x", "a b", "c d"},
        {"a%3Db=1", "a=b", "1"}, {"a=1=2", "a", "1=2"},   {"a=%zz&a=2", "a", "2"}, {"a%zz=1&a=2", "a", "2"},
        {"a=1;x&a=2", "a", "2"}, {"a;=1&&a=3", "a", "3"}, {"A=1", "a", ""},        {"x=1", "a", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(queryValue(c.query, c.key), c.value) << c.query << " / " << c.key;
    }
}

} // namespace
} // namespace orv
