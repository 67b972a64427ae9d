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

TEST(Base64, RoundTripsTheStandardVectorsAndEveryByte)
{
    struct Case {
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base64Encode(c.bytes), c.text);
        EXPECT_EQ(decodeBase64(c.text).value_or(""), c.bytes) << c.text;
    }
    std::string all;
    for (int i = 0; i < 256; ++i) {
        all += static_cast<char>(i);
    }
    EXPECT_EQ(decodeBase64(base64Encode(all)).value_or(""), all);
}

} // namespace
} // namespace orv
