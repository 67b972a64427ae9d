/*
 * Checks JSON writing and reading through two records, Sample and Child, whose field tables serve
 * both directions. The writer tests compare exact text. The reader tests decode strictly, where a
 * bad value fails the call, or leniently, where a value of the wrong kind is reported but the
 * fields around it are still read. The later tests drive a Reader directly: they feed it text in
 * small pieces or skip values, and expect the same outcome and error text as for the whole text or
 * a real read. The last two stop a decoding early, by a memory budget and by a failed read.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orv::json {
namespace {

struct Child {
    std::string name;
    std::int64_t count = 0;
};

// One field of every kind and every presence policy.
struct Sample {
    std::string text;
    std::int64_t number = 0;
    double real = 0;
    bool flag = false;
    std::string omitted;
    // The three lists have one type and differ only in their policy: when empty, the first is
    // written as null, the second as [] and the third not at all.
    std::vector<std::string> nullList;
    std::vector<std::string> arrayList;
    std::vector<std::string> omittedList;
    std::string nullText;
    Child child;
    std::vector<Child> children;
    // It has no policy in the table, and when empty it is written as null, not left out.
    std::optional<Child> maybe;
    Object object;
    std::map<std::string, std::string> labels;
    // Narrower than number, so that a value such as 4294967296 fits a 64-bit field but overflows
    // this one.
    int small = 0;
};

const Fields<Child>& jsonFields(Tag<Child>)
{
    // A zero count is left out, so Child{"x", 0} is written as {"name":"x"} and reads back with
    // the member's default of 0.
    static const Fields<Child> fields{
        field<&Child::name>("name"),
        field<&Child::count, Presence::OmitEmpty>("count"),
    };
    return fields;
}

const Fields<Sample>& jsonFields(Tag<Sample>)
{
    // The exact-text tests below expect the keys in this order, so moving a row means changing
    // them too.
    static const Fields<Sample> fields{
        field<&Sample::text>("text"),
        field<&Sample::number>("number"),
        field<&Sample::real>("real"),
        field<&Sample::flag>("flag"),
        field<&Sample::omitted, Presence::OmitEmpty>("omitted"),
        field<&Sample::nullList, Presence::NullWhenEmpty>("null_list"),
        field<&Sample::arrayList, Presence::EmptyArrayWhenEmpty>("array_list"),
        field<&Sample::omittedList, Presence::OmitEmpty>("omitted_list"),
        field<&Sample::nullText, Presence::NullWhenEmpty>("null_text"),
        field<&Sample::child>("child"),
        field<&Sample::children, Presence::OmitEmpty>("children"),
        field<&Sample::maybe>("maybe"),
        field<&Sample::object, Presence::OmitEmpty>("object"),
        field<&Sample::labels, Presence::OmitEmpty>("labels"),
        field<&Sample::small, Presence::OmitEmpty>("small"),
    };
    return fields;
}

std::string escaped(std::string_view text)
{
    // appendQuoted adds to the end of its target and writes the surrounding quotation marks
    // itself, so the string starts empty.
    std::string out;
    appendQuoted(out, text);
    return out;
}

TEST(JsonWriter, StringEscapes)
{
    struct Case {
        // A std::string and not a pointer, because one input contains a NUL byte and needs its
        // length.
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
        {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
        {"\b\f", R"("\b\f")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},
        {"/slash", R"("/slash")"},
        {"Привет", "\"Привет\""},
        {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
        {"emoji \xf0\x9f\x98\x80", "\"emoji \xf0\x9f\x98\x80\""},
        {"bad \xff byte", R"("bad \ufffd byte")"},
        {"cut \xd0", R"("cut \ufffd")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
        {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escaped(c.input), c.expected) << c.input;
    }
}

TEST(JsonWriter, ShortestFloatForm)
{
    struct Case {
        double value;
        const char* expected;
    };
    // The digits are the fewest that read back as the same double. Plain notation covers 0.000001
    // up to just below 1e21, so 1e20 is written with all its zeros but 1e21 as 1e+21. Below that
    // range 1e-7 has an exponent without a leading zero, and negative zero keeps its sign.
    const Case cases[] = {
        {75, "75"},
        {0.5, "0.5"},
        {-2.25, "-2.25"},
        {0, "0"},
        {-0.0, "-0"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {0.000001, "0.000001"},
        {0.0000015, "0.0000015"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {-1e21, "-1e+21"},
        {1.234e25, "1.234e+25"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {1e-10, "1e-10"},
        {0.1 + 0.2, "0.30000000000000004"},
        {33.333333333333336, "33.333333333333336"},
        {123456789.125, "123456789.125"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatReal(c.value), c.expected);
        EXPECT_EQ(toCompact(c.value), c.expected);
    }
}

TEST(JsonWriter, IntegersAreExactAndNonFiniteFails)
{
    // These limits lie beyond 2^53, where a double no longer holds each integer, so a detour
    // through floating point would change the digits.
    EXPECT_EQ(toCompact(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(toCompact(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    // This is above the signed maximum; treated as a signed number it would come out as -1.
    EXPECT_EQ(toCompact(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");

    Sample sample;
    sample.real = std::nan("");
    // JSON has no notation for NaN or infinity, so the call returns an error in place of text.
    auto text = toIndented(sample);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().message.find("NaN"), std::string::npos);
    sample.real = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(toIndented(sample));
}

TEST(JsonWriter, PresencePoliciesOnEmptyAndFilledRecords)
{
    // Fields with OmitEmpty are missing here, while child is written even though it is empty,
    // because it has no policy. toReply also ends the text with a line feed, which toCompact does
    // not.
    EXPECT_EQ(toReply(Sample{}), R"({"text":"","number":0,"real":0,"flag":false,"null_list":null,"array_list":[],)"
                                 R"("null_text":null,"child":{"name":""},"maybe":null})"
                                 "\n");

    Sample full;
    full.text = "t";
    full.number = -3;
    full.real = 0.5;
    full.flag = true;
    full.omitted = "o";
    full.nullList = {"a"};
    full.arrayList = {"b"};
    full.omittedList = {"c"};
    full.nullText = "n";
    full.child = {"kid", 2};
    // The zero count must be left out inside a list element too, so this is expected as
    // {"name":"x"}.
    full.children = {{"x", 0}};
    full.maybe = Child{"m", 1};
    full.object = {{"k", 1}};
    full.labels = {{"l", "v"}};
    full.small = 7;
    EXPECT_EQ(toCompact(full), R"({"text":"t","number":-3,"real":0.5,"flag":true,"omitted":"o","null_list":["a"],)"
                               R"("array_list":["b"],"omitted_list":["c"],"null_text":"n",)"
                               R"("child":{"name":"kid","count":2},"children":[{"name":"x"}],)"
                               R"("maybe":{"name":"m","count":1},"object":{"k":1},"labels":{"l":"v"},"small":7})");
}

TEST(JsonWriter, FreeFormKeysInAscendingByteOrder)
{
    Object object;
    object["b"] = 1;
    object["a"] = Value::array({1, "x", nullptr, true, 2.5});
    object["B"] = "upper";
    object["\xc3\xa9"] = "e-acute";
    object["a2"] = Value::object({{"z", 1}, {"Z", 2}});
    // Bytes decide the order, not the alphabet: "B" (0x42) comes before "a" (0x61), "a" before the
    // longer "a2", and the accented letter, starting with 0xC3, last. The nested object follows
    // the same rule, so "Z" precedes "z".
    EXPECT_EQ(toCompact(object), R"({"B":"upper","a":[1,"x",null,true,2.5],"a2":{"Z":2,"z":1},"b":1,)"
                                 "\"\xc3\xa9\":\"e-acute\"}");
}

TEST(JsonWriter, IndentedFileForm)
{
    Sample sample;
    sample.nullList = {"a", "b"};
    sample.children = {{"x", 1}};
    // An empty object and an empty list stay on one line as {} and [], with no line break inside.
    sample.object = {{"empty", Value::object()}, {"list", Value::array()}};
    const auto text = toIndented(sample);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({
  "text": "",
  "number": 0,
  "real": 0,
  "flag": false,
  "null_list": [
    "a",
    "b"
  ],
  "array_list": [],
  "null_text": null,
  "child": {
    "name": ""
  },
  "children": [
    {
      "name": "x",
      "count": 1
    }
  ],
  "maybe": null,
  "object": {
    "empty": {},
    "list": []
  }
})");

    // The stream form must give the same bytes as the string form, including no line feed at the
    // end.
    std::ostringstream stream;
    ASSERT_TRUE(writeIndented(stream, sample));
    EXPECT_EQ(stream.str(), *text);
}

TEST(JsonWriter, StreamsLargeOutputInChunks)
{
    Sample sample;
    // The three characters <&> take eighteen once escaped, so an entry is at least 33 bytes and
    // 20,000 of them pass 660,000 bytes, well above the 262,144 checked below.
    for (int i = 0; i < 20000; ++i) {
        sample.nullList.push_back("entry number " + std::to_string(i) + " <&>");
    }
    std::ostringstream stream;
    ASSERT_TRUE(writeIndented(stream, sample));
    EXPECT_EQ(stream.str(), *toIndented(sample));
    EXPECT_GT(stream.str().size(), 256u * 1024);
}

TEST(JsonReader, RoundTripOfEveryKind)
{
    Sample full;
    full.text = "Привет <&> \"q\" \n";
    full.number = std::numeric_limits<std::int64_t>::min();
    full.real = 1e-7;
    full.flag = true;
    // The empty string inside the list is an element of its own and must survive, unlike an empty
    // field that is left out.
    full.nullList = {"a", ""};
    // The second child is written without its count, so the reader has to leave the default of 0
    // in place.
    full.children = {{"x", 5}, {"y", 0}};
    full.maybe = Child{"m", 0};
    full.object = {{"n", 12}, {"deep", Value::object({{"list", Value::array({1.5, "s"})}})}};
    full.labels = {{"b", "2"}, {"a", "1"}};
    full.small = -7;
    const auto text = toIndented(full);
    ASSERT_TRUE(text);
    Sample back;
    ASSERT_TRUE(decodeStrict(*text, back));
    // Comparing the rewritten text covers the whole record at once. The direct comparisons after
    // it are still needed, since a field the writer dropped would be missing from both texts and
    // go unnoticed.
    EXPECT_EQ(*toIndented(back), *text);
    EXPECT_EQ(back.text, full.text);
    EXPECT_EQ(back.number, full.number);
    EXPECT_EQ(back.object.at("n").get<std::int64_t>(), 12);
}

TEST(JsonReader, KeysMatchExactlyThenIgnoringCase)
{
    struct Case {
        const char* input;
        const char* text;
        std::int64_t number;
    };
    // In the last case "texts" differs from "text" by more than letter case, so it is unknown. Its
    // value and the nested one after it are skipped, and "number" behind them still reads 5.
    const Case cases[] = {
        {R"({"TEXT":"a","Number":2})", "a", 2},
        {R"({"text":"exact","TEXT":"folded"})", "folded", 0}, // a later key wins, as for any repeat
        {R"({"TEXT":"folded","text":"exact"})", "exact", 0},
        {R"({"texts":"no","unknown":{"deep":[1,2,{"x":null}]},"number":5})", "", 5},
    };
    for (const auto& c : cases) {
        Sample s;
        ASSERT_TRUE(decodeStrict(c.input, s)) << c.input;
        EXPECT_EQ(s.text, c.text) << c.input;
        EXPECT_EQ(s.number, c.number) << c.input;
    }
}

TEST(JsonReader, NullLeavesScalarsAndRecordsButClearsLists)
{
    // The fields are filled first, so that a null which leaves a value alone can be told from one
    // that clears it.
    Sample s;
    s.text = "kept";
    s.number = 9;
    s.flag = true;
    s.child.name = "kid";
    s.nullList = {"gone"};
    s.maybe = Child{"gone", 1};
    s.object = {{"gone", 1}};
    ASSERT_TRUE(decodeStrict(
        R"({"text":null,"number":null,"flag":null,"child":null,"null_list":null,"maybe":null,"object":null})", s));
    EXPECT_EQ(s.text, "kept");
    EXPECT_EQ(s.number, 9);
    EXPECT_TRUE(s.flag);
    EXPECT_EQ(s.child.name, "kid");
    EXPECT_TRUE(s.nullList.empty());
    EXPECT_FALSE(s.maybe.has_value());
    EXPECT_TRUE(s.object.empty());

    Sample lists;
    ASSERT_TRUE(decodeStrict(R"({"null_list":[],"array_list":["a","b"]})", lists));
    EXPECT_TRUE(lists.nullList.empty());
    EXPECT_EQ(lists.arrayList, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonReader, WrongKindsFailStrictAndAreSkippedLeniently)
{
    struct Case {
        const char* input;
        const char* errorPart; // what the error names
    };
    // No conversion is tried: "7" is not a number, and 1e2 is refused for an integer although it
    // equals 100. 9223372036854775808 is one above the largest signed 64-bit integer, 4294967296
    // is 2^32 and too big for small, and 1e400 is beyond the range of a double.
    const Case cases[] = {
        {R"({"number":"7","text":"ok"})", "\"number\""},
        {R"({"number":1.5,"text":"ok"})", "\"number\""},
        {R"({"number":1e2,"text":"ok"})", "\"number\""},
        {R"({"number":9223372036854775808,"text":"ok"})", "\"number\""},
        {R"({"small":4294967296,"text":"ok"})", "\"small\""},
        {R"({"real":1e400,"text":"ok"})", "\"real\""},
        {R"({"flag":"true","text":"ok"})", "\"flag\""},
        {R"({"null_list":{"a":1},"text":"ok"})", "\"null_list\""},
        {R"({"null_list":"a","text":"ok"})", "\"null_list\""},
        {R"({"object":[1],"text":"ok"})", "\"object\""},
        {R"({"child":"x","text":"ok"})", "\"child\""},
        {R"({"text":5,"number":3})", "\"text\""},
    };
    for (const auto& c : cases) {
        Sample strict;
        const Status st = decodeStrict(c.input, strict);
        ASSERT_FALSE(st) << c.input;
        EXPECT_NE(st.error().message.find(c.errorPart), std::string::npos) << st.error().message;

        Sample lenient;
        const Status lst = decodeLenient(c.input, lenient);
        EXPECT_FALSE(lst) << c.input; // reported, so a route that cares can refuse the body
        const Sample zero;
        // In the last case text is itself the bad field, so number shows that reading went on; in
        // the others text plays that part, standing after the bad value.
        const bool textWasBad = std::string_view(c.errorPart) == "\"text\"";
        EXPECT_EQ(lenient.text, textWasBad ? "" : "ok") << c.input;
        if (textWasBad) {
            EXPECT_EQ(lenient.number, 3);
        }
        else {
            // A string given for child must leave that record at its defaults.
            EXPECT_EQ(toCompact(lenient.child), toCompact(zero.child));
        }
    }
}

TEST(JsonReader, ListElementOfWrongKindIsSkippedLeniently)
{
    Sample s;
    ASSERT_FALSE(decodeLenient(R"({"null_list":["a",1,"c"],"number":4})", s));
    // The bad element keeps its place as an empty string, so "c" stays at index 2 and is not moved
    // to 1.
    EXPECT_EQ(s.nullList, (std::vector<std::string>{"a", "", "c"}));
    EXPECT_EQ(s.number, 4);
}

TEST(JsonReader, MalformedInputFailsStrictAndZeroesLenient)
{
    // These texts break the JSON grammar itself, unlike a value of the wrong kind. Some fail late:
    // in the last two, text has already been read as "ok" when the fault is reached.
    const char* inputs[] = {
        "",
        "   ",
        "{",
        R"({"text":"a")",
        R"({"text":"a",})",
        R"({"text":"a" "number":1})",
        R"({"text":'a'})",
        R"({text:"a"})",
        R"({"text":"a\x"})",
        R"({"text":"\u12"})",
        "{\"text\":\"raw\ncontrol\"}",
        R"({"number":01})",
        R"({"number":-})",
        R"({"number":1.})",
        R"({"number":.5})",
        R"({"number":1e})",
        R"({"flag":tru})",
        R"({"text":nul})",
        R"({"text":"ok","null_list":["a","b")",
        R"({"text":"ok","number":5,"null_list":["a",]})",
    };
    for (const char* input : inputs) {
        Sample strict;
        const Status st = decodeStrict(input, strict);
        ASSERT_FALSE(st) << input;
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(st.error().message.rfind("invalid JSON: ", 0), 0u) << st.error().message;

        Sample lenient;
        // Filled beforehand to show that malformed text resets the whole record, both what the
        // caller had set and what was read before the fault.
        lenient.text = "prefilled";
        lenient.number = 1;
        EXPECT_FALSE(decodeLenient(input, lenient)) << input;
        EXPECT_EQ(toCompact(lenient), toCompact(Sample{})) << input;
        EXPECT_EQ(toCompact(decodeBody<Sample>(input)), toCompact(Sample{})) << input;
    }
}

TEST(JsonReader, BytesAfterTheFirstValue)
{
    Sample strict;
    EXPECT_FALSE(decodeStrict(R"({"text":"a"} {"text":"b"})", strict));
    // White space around the single value is accepted in strict mode; a second value is not.
    EXPECT_TRUE(decodeStrict(" {\"text\":\"a\"} \n\t", strict));

    // decodeBody takes the first value and ignores the rest, even bytes that are not JSON.
    const auto body = decodeBody<Sample>(R"({"text":"a"} {"text":"b"} garbage)");
    EXPECT_EQ(body.text, "a");
}

TEST(JsonReader, StringsRepairInvalidUtf8AndLoneSurrogates)
{
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {R"("\u0041\u00e9\u0416")", "A\xc3\xa9\xd0\x96"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
        {R"("\ud83dx")", "\xef\xbf\xbdx"},
        {R"("\ude00")", "\xef\xbf\xbd"},
        {R"("\ud83d\u0041")", "\xef\xbf\xbd"
                              "A"},
        {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {"\"bad \xff\xfe\"", "bad \xef\xbf\xbd\xef\xbf\xbd"},
        {"\"cut \xe2\x82\"", "cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"\"ok \xd0\x9f\"", "ok \xd0\x9f"},
        {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        {R"("\u2028")", "\xe2\x80\xa8"},
    };
    for (const auto& c : cases) {
        std::string out;
        Reader r(c.input, Mode::Strict);
        ASSERT_TRUE(r.readString(out)) << c.input << ": " << r.error();
        EXPECT_EQ(out, c.expected) << c.input;
    }
}

TEST(JsonReader, TinyFloatsReadAsZero)
{
    Sample s;
    // A value other than zero, so the check below proves that zero was stored and the field not
    // merely left alone.
    s.real = 3;
    // 1e-400 is below the smallest double, about 4.9e-324. It rounds to zero and is no error,
    // whereas a number too large fails.
    ASSERT_TRUE(decodeStrict(R"({"real":1e-400})", s));
    EXPECT_EQ(s.real, 0.0);
    ASSERT_TRUE(decodeStrict(R"({"real":0.0000000000000000000000000000000000000000000000000000000000000000000000000000)"
                             R"(0000000000000000000000000000000000000000000000000000000000000000000000000000000000)"
                             R"(00000000000000000000000000000000000000000000000000000000000000000000000000000000000)"
                             R"(000000000000000000000000000000000000000000000000000000000000000000000000000000000001})",
                             s));
    EXPECT_EQ(s.real, 0.0);
    EXPECT_FALSE(decodeStrict(R"({"real":-1e400})", s));
}

TEST(JsonReader, NestingDepthIsLimited)
{
    // A depth of 2 gives [[]].
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    Value value;
    EXPECT_TRUE(decodeStrict(nested(kMaxDepth), value));
    const Status deep = decodeStrict(nested(kMaxDepth + 1), value);
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().message.find("nesting"), std::string::npos);

    Sample s; // an unknown key's value is skipped under the same limit
    EXPECT_FALSE(decodeStrict("{\"skip\":" + nested(kMaxDepth + 1) + "}", s));
    // The object takes one level itself, so kMaxDepth - 1 lists inside it reach the limit exactly
    // and still pass.
    EXPECT_TRUE(decodeStrict("{\"skip\":" + nested(kMaxDepth - 1) + "}", s));
}

TEST(JsonReader, FreeFormValuesKeepIntegersExact)
{
    Value value;
    // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992, and "u" needs
    // an unsigned type. 1e3 is accepted here, as no integer field is involved, and is written back
    // as 1000.
    ASSERT_TRUE(decodeStrict(R"({"big":9007199254740993,"neg":-5,"u":18446744073709551615,"f":2.5,"e":1e3})", value));
    EXPECT_EQ(toCompact(value), R"({"big":9007199254740993,"e":1000,"f":2.5,"neg":-5,"u":18446744073709551615})");
}

// A text read through a window, a few bytes at a time, decodes as the same text
// held whole does: the same values, and the same error at the same offset, also
// where a string, an escape, a number or a literal crosses the window's edge.
TEST(JsonReader, WindowedTextDecodesAsTheWholeText)
{
    Sample full;
    // The 150 letters exceed the 64-byte window, and characters of two, three and four bytes
    // follow, so that pieces of one or three bytes cut through them.
    full.text = std::string(150, 'a') + "\xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80 tail";
    full.number = -1234567890123;
    full.real = 1.5e-300;
    full.flag = true;
    full.arrayList = {"x\"y\\z\n", "\xC3\xA9t\xC3\xA9", std::string(300, 'q')};
    // The name holds a real backslash followed by u00e9. The writer escapes the backslash, and the
    // reader must return those six characters and not an accented letter.
    full.child = {"child \\u00e9", 42};
    full.children = {{"one", 1}, {"two", -2}};
    full.object = {{"k", Value::parse(R"([1,2.5,"s",true,false,null,{"n":-0.0}])")}};
    const std::string good = *toIndented(full);
    std::vector<std::string> texts = {
        good,
        R"({"text":"\ud83d\ude00 and \ud83d alone \u00e9\/"})",
        R"({"number":12345678901234567890123})",
        R"({"real":1e400})",
        R"({"text":"a"} {"text":"b"})",
        R"({"text":"a"}   )",
        R"({"flag":tru})",
        R"({"text":nul})",
        R"({"number":1.})",
        "{\"text\":\"raw\ncontrol\"}",
    };
    // Prefixes of 1, 8, 15 and more bytes end in the middle of keys, strings, numbers and
    // brackets, so the end of the text is met in many reader states.
    for (std::size_t cut = 1; cut < good.size(); cut += 7) {
        texts.push_back(good.substr(0, cut));
    }
    for (const std::string& text : texts) {
        Sample whole;
        // The whole text sets the expectation, be it success or failure, so no list of expected
        // errors has to be kept.
        const Status expected = decodeStrict(text, whole);
        for (const std::size_t step : {std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
            std::size_t at = 0;
            Reader r(
                [&](char* into, std::size_t room) -> Result<std::size_t> {
                    // At most room bytes may be written. Once at reaches the end this gives 0,
                    // which tells the reader that the text is over.
                    const std::size_t n = std::min({room, step, text.size() - at});
                    text.copy(into, n, at);
                    at += n;
                    return n;
                },
                Mode::Strict, 64);
            Sample windowed;
            // finishDocument looks at what follows the first value, and is where a text with two
            // objects fails. After a failed read it is not called, so the first error stands.
            const bool read = readInto(r, windowed) && r.finishDocument();
            ASSERT_EQ(read, static_cast<bool>(expected)) << text << "\n" << r.error();
            if (read) {
                EXPECT_EQ(toCompact(windowed), toCompact(whole)) << text;
            }
            else {
                // The message includes the offset, so equal messages also mean that the window did
                // not shift the position.
                EXPECT_EQ(r.error(), expected.error().message) << text;
            }
        }
    }
}

// A skipped string is checked as a read one is: the same strings pass, and the
// same fail, at the same offset and with the same text, through a small window
// as well as whole.
TEST(JsonReader, SkippedStringsFailWhereReadOnesFail)
{
    // The first strings are acceptable, if only after repair of surrogates or bytes; the later
    // ones have bad escapes, raw control characters or no closing quotation mark. The run of 200
    // letters outgrows the 64-byte window.
    const std::vector<std::string> strings = {
        R"("plain")",
        R"("")",
        R"("\"\\\/\b\f\n\r\t")",
        R"("\u00e9 \ud83d\ude00 \ud83d alone \udc00 \ud83d\u0041")",
        "\"\xD0\x96 \xC3 \xF0\x9F\x98\x80 \xFF \xE2\x82\"",
        "\"" + std::string(200, 'a') + "\\u00e9" + std::string(100, 'b') + "\"",
        R"("bad \x escape")",
        R"("bad \u12G4 escape")",
        R"("\ud83d\uZZZZ")",
        "\"raw\ncontrol\"",
        "\"abcdefghijklm\x01 past a control byte in the second word\"",
        "\"abcdefghi\\n \xE2\x82\xAC escaped in the second word\\u00e9 and after\"",
        "\"\xC3\"",
        R"("unterminated)",
        R"("ends in \)",
        R"("\u12)",
    };
    for (const std::string& string : strings) {
        // Strings without a closing quotation mark take in the added tail: one ending in a
        // backslash is then followed by a comma, which is no valid escape.
        const std::string text = "[" + string + ",1]";
        // Step 0 stands for a reader given the whole text, without a window or callback.
        for (const std::size_t step : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{64}}) {
            SCOPED_TRACE(text + " read by " + std::to_string(step));
            // The reader's callback keeps a reference to at after this lambda returns, so the
            // caller must pass a variable that outlives the reader, and a separate one for each
            // reader.
            const auto reader = [&](std::size_t& at) {
                if (step == 0) {
                    return Reader(text, Mode::Strict);
                }
                return Reader(
                    [&text, &at, step](char* into, std::size_t room) -> Result<std::size_t> {
                        const std::size_t n = std::min({room, step, text.size() - at});
                        text.copy(into, n, at);
                        at += n;
                        return n;
                    },
                    Mode::Strict, 64);
            };
            std::size_t readAt = 0;
            std::size_t skipAt = 0;
            Reader read = reader(readAt);
            Reader skip = reader(skipAt);
            Value value;
            const bool readOK = read.readValue(value) && read.finishDocument();
            const bool skipOK = skip.skipValue() && skip.finishDocument();
            EXPECT_EQ(skipOK, readOK);
            EXPECT_EQ(skip.error(), read.error());
        }
    }
    // The same strings, and a value of another kind, as a string field's value.
    std::vector<std::string> values = strings;
    // For these, checkString must accept or refuse just what readString does, with the same error.
    values.insert(values.end(), {"5", "null", "[\"a\"]"});
    // Here the strings stand alone, so the broken ones meet the end of the text where the list
    // form had more bytes.
    for (const std::string& text : values) {
        SCOPED_TRACE(text);
        Reader read(text, Mode::Strict);
        Reader check(text, Mode::Strict);
        std::string out;
        const bool readOK = read.readString(out) && read.finishDocument();
        const bool checkOK = check.checkString() && check.finishDocument();
        EXPECT_EQ(checkOK, readOK);
        EXPECT_EQ(check.error(), read.error());
    }
}

// A reader given a memory budget stops, in either mode, at the value whose
// charge passes it: a list's element, a map's entry, a free-form value's
// member; within the budget, or without one, the text reads whole.
TEST(JsonReader, ABudgetStopsTheDecodingAtTheValueThatPassesIt)
{
    constexpr std::size_t kChild = Reader::kListElementCopies * sizeof(Child);
    // The charge for one map entry: twice the size of the stored pair and its overhead. A budget
    // for two labels is therefore 2 * kLabel.
    constexpr std::size_t kLabel =
        2 * (sizeof(std::map<std::string, std::string>::value_type) + Reader::kMapEntryOverhead);
    constexpr std::size_t kMember = 2 * (sizeof(Object::value_type) + Reader::kMapEntryOverhead);
    struct Case {
        const char* name;
        std::string text;
        std::size_t budget;
        std::string stopsAt; // the text from where the error points on; empty: read whole
    };
    const std::string children = R"({"children":[{"name":"a"},{"name":"b"},{"name":"c"}]})";
    const std::string labels = R"({"labels":{"a":"1", "b":"2"}})";
    const std::string object = R"({"object":{"k":[1, 2]}})";
    // In each pair the first budget is exactly what the text needs and passes, and one byte less
    // stops at the last charged value. A map entry is charged once its key has been read, so "map
    // past" points at "2" and not at "b". The free-form text needs one member, k, and two list
    // values.
    const std::vector<Case> cases = {
        {"list within", children, 3 * kChild, ""},
        {"list past", children, 3 * kChild - 1, R"({"name":"c"}]})"},
        {"map within", labels, 2 * kLabel, ""},
        {"map past", labels, 2 * kLabel - 1, R"("2"}})"},
        {"free-form within", object, kMember + 2 * Reader::kFreeFormValueCharge, ""},
        {"free-form past", object, kMember + 2 * Reader::kFreeFormValueCharge - 1, "2]}}"},
    };
    for (const Case& c : cases) {
        // Lenient mode must stop as well: running over the budget is not a bad value that can be
        // skipped.
        for (const Mode mode : {Mode::Strict, Mode::Lenient}) {
            SCOPED_TRACE(std::string(c.name) + (mode == Mode::Strict ? ", strict" : ", lenient"));
            Reader r(c.text, mode);
            // Set before reading starts, so that the first value is already counted.
            r.setMemoryBudget(c.budget);
            Sample read;
            const bool whole = readInto(r, read) && r.finishDocument();
            if (c.stopsAt.empty()) {
                EXPECT_TRUE(whole) << r.error();
                EXPECT_TRUE(r.error().empty()) << r.error();
                continue;
            }
            EXPECT_FALSE(whole);
            // The offset is the length of the text before the stopping point. For "list past" the
            // text has 53 bytes and the rest 14, so the error names offset 39.
            EXPECT_EQ(r.error(), std::string(Reader::kOverBudget) + " at offset " +
                                     std::to_string(c.text.size() - c.stopsAt.size()));
        }
        Sample unbounded;
        EXPECT_TRUE(decodeStrict(c.text, unbounded)) << c.name;
    }
}

TEST(JsonReader, AFailedReadStopsTheDecodingWithItsError)
{
    int calls = 0;
    Reader r(
        [&](char* into, std::size_t room) -> Result<std::size_t> {
            // The first call delivers an unfinished string, which forces the reader to ask again,
            // and that second call fails.
            if (calls++ > 0) {
                return makeError("read f.json: Input/output error");
            }
            const std::string_view start = R"({"text":"abc)";
            const std::size_t n = std::min(room, start.size());
            start.copy(into, n);
            return n;
        },
        Mode::Strict, 64);
    Sample s;
    EXPECT_FALSE(readInto(r, s) && r.finishDocument());
    // The callback's message comes through unchanged, without the "invalid JSON: " prefix or an
    // offset, so a read failure can be told from a fault in the text.
    EXPECT_EQ(r.error(), "read f.json: Input/output error");
}

} // namespace
} // namespace orv::json
