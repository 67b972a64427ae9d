// Feeds arbitrary bytes to the JSON reader in both modes: as a record with every
// kind of field, as the stored records and as a free-form value. Whatever the reader accepts must write
// out and read back to the same text.

#include "core/json.h"
#include "store/audit_records.h"
#include "store/crawl_params.h"
#include "store/page_records.h"
#include "store/site_info.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

struct Inner {
    std::string name;
    std::int64_t count = 0;
};

struct Sample {
    std::string text;
    std::int64_t number = 0;
    int small = 0;
    double real = 0;
    bool flag = false;
    std::vector<std::string> list;
    std::vector<Inner> inners;
    std::optional<Inner> maybe;
    orv::json::Object object;
    std::map<std::string, std::string> labels;
};

const orv::json::Fields<Inner>& jsonFields(orv::json::Tag<Inner>)
{
    using orv::json::field;
    static const orv::json::Fields<Inner> fields{
        field<&Inner::name>("name"),
        field<&Inner::count, orv::json::Presence::OmitEmpty>("count"),
    };
    return fields;
}

const orv::json::Fields<Sample>& jsonFields(orv::json::Tag<Sample>)
{
    using orv::json::field;
    using orv::json::Presence;
    static const orv::json::Fields<Sample> fields{
        field<&Sample::text>("text"),
        field<&Sample::number>("number"),
        field<&Sample::small, Presence::OmitEmpty>("small"),
        field<&Sample::real>("real"),
        field<&Sample::flag>("flag"),
        field<&Sample::list, Presence::NullWhenEmpty>("list"),
        field<&Sample::inners, Presence::EmptyArrayWhenEmpty>("inners"),
        field<&Sample::maybe>("maybe"),
        field<&Sample::object, Presence::OmitEmpty>("object"),
        field<&Sample::labels, Presence::OmitEmpty>("labels"),
    };
    return fields;
}

template <class T> void checkRoundTrip(std::string_view input)
{
    T first{};
    if (!orv::json::decodeStrict(input, first)) {
        return;
    }
    const auto text = orv::json::toIndented(first);
    if (!text) {
        return; // a float outside double range cannot be read, so only NaN-free values get here
    }
    T second{};
    if (!orv::json::decodeStrict(*text, second)) {
        std::abort();
    }
    const auto again = orv::json::toIndented(second);
    if (!again || *again != *text) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    checkRoundTrip<Sample>(input);
    checkRoundTrip<orv::PageResult>(input);
    checkRoundTrip<orv::SiteInfo>(input);
    checkRoundTrip<orv::IssueRecord>(input);
    checkRoundTrip<std::vector<orv::LinkRecord>>(input);
    (void)orv::json::decodeBody<orv::CrawlParams>(input);
    checkRoundTrip<orv::json::Value>(input);
    (void)orv::json::decodeBody<Sample>(input);
    orv::json::Value value;
    (void)orv::json::decodeLenient(input, value);
    return 0;
}
