#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

TEST(Base64, DecodesTheCanonicalForm)
{
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xFB\xFF\xBF"},
        {"AAECAw==", std::string("\0\1\2\3", 4)},
        // Bits left over in a padded group are not part of the bytes.
        {"Zh==", "f"},
    };
    for (const auto& c : cases) {
        const auto decoded = decodeBase64(c.text);
        ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, c.bytes) << c.text;
    }
}

TEST(Base64, RefusesEveryOtherForm)
{
    const char* const cases[] = {
        "Zg",         // padding missing
        "Zg=",        // padding short
        "Zm9vYg",     // unpadded tail
        "Zg===",      // too long
        "Z===",       // three padding characters
        "====",       // nothing but padding
        "Zg==Zg==",   // padding before the end
        "Zm=v",       // padding inside a group
        "Zm9v\n",     // line break
        "Zm 9v",      // space
        "-_-_",       // URL-safe alphabet
        "Zm9v=",      // stray padding
        "Zm\xD0\x90", // a letter outside ASCII
    };
    for (const char* text : cases) {
        EXPECT_FALSE(decodeBase64(text)) << text;
    }
}

TEST(Base64, ErrorNamesTheOffset)
{
    const auto decoded = decodeBase64("Zm9v*mFy");
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message, "base64: invalid input at offset 4");
}

} // namespace
} // namespace orv
