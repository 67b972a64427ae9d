/*
 * Runs gatherTechInfo against fake DNS, HTTP and TLS services and compares the resulting SiteInfo
 * with exact values. A test first fills the fake resolver and the service routes, then gathers,
 * and then checks both the record and what the fakes were asked, so a lookup that should have been
 * skipped shows up as a request. LookupFixture gives each test fresh fakes, while TLSLookup shares
 * one server and its certificates across the suite and points the code at them through environment
 * variables. domainAgeText is also tested directly, with a fixed current time.
 */
#include "crawler/site_lookups.h"

#include "core/time_format.h"
#include "net/trust.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/service_fakes.h"
#include "tests/support/tls_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace orv {
namespace {

using test::FakeReply;
using test::FakeResolver;
using test::FakeService;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Reads the file in binary mode so its bytes arrive unchanged. A file that cannot be opened yields
// an empty string, not an error, so the failure appears later in the test that uses the text.
std::string fixture(std::string_view name)
{
    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/fixtures/services/" + std::string(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Formats the UTC day of a time point as YYYY-MM-DD. The time of day is dropped, so an age
// measured from the result can be up to 24 hours longer than one measured from the original time.
std::string isoDate(Clock::time_point when)
{
    // floor rounds towards the past even before 1970, where a plain duration_cast would round
    // towards zero and give the following day.
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day ymd{day};
    // The widest std::chrono::year, as in "-32767-12-31", needs 12 characters and the terminator,
    // so 16 bytes are enough.
    char text[16];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return text;
}

// GoogleTest builds a new fixture object for each test, so routes, request logs and counters do
// not carry over from one test to the next.
struct LookupFixture : ::testing::Test {
    FakeResolver resolver;
    FakeService geo;
    FakeService rdap;
    HTTPClient client = clientFor(ClientUse::SiteLookups);

    // This limit decides the "slow" case below: its replies are delayed by 3 s, well past 1000 ms.
    void SetUp() override { client.setTimeout(1000ms); }

    // The result holds a pointer to the fixture's resolver and the origins of its running servers,
    // so use it only while the fixture is alive.
    SiteLookupOptions options()
    {
        SiteLookupOptions o;
        o.resolver = &resolver;
        o.geoOrigin = geo.origin();
        o.rdapOrigin = rdap.origin();
        o.faviconOrigin = "https://icons.test";
        // The check is aimed at port 1, away from the fake servers, and the short limit bounds the
        // wait for https bases.
        o.tls = TLSCheckOptions{.port = 1, .timeout = 300ms};
        o.pageSpeed.origin = geo.origin(); // answers 404 unless a test routes it
        // A short pause keeps the repeated PageSpeed attempts from slowing the test.
        o.pageSpeed.retryPause = 1ms;
        return o;
    }

    // Gathers into a local record, not an AppState. The default key is the skip marker, so
    // PageSpeed runs only for a test that passes another key.
    SiteInfo gather(std::string_view base, std::string_view key = kNoPageSpeedKey)
    {
        SiteInfo record;
        gatherTechInfo(base, client, SiteRecordTarget::own(record), key, options());
        return record;
    }
};

TEST_F(LookupFixture, FillsEveryFactIntoTheStore)
{
    resolver.addresses["site.test"] = {"127.0.0.1", "::1"};
    std::vector<platform::MXRecord> mx;
    // Preferences are added from 100 down to 10, so the ascending order expected below has to come
    // from sorting.
    for (int i = 10; i > 0; --i) {
        mx.push_back({i * 10, "mx" + std::to_string(i) + ".site.test."});
    }
    // Shares preference 10 with mx1 and ends in two dots. It is expected after mx1 and with both
    // dots removed.
    mx.push_back({10, "second-at-ten.site.test.."});
    resolver.mx["site.test"] = mx;
    resolver.ns["site.test"] = {"ns1.site.test.", "ns2.site.test"};
    geo.reply("GET", "/json/127.0.0.1", {{.body = fixture("geo_success.json")}});
    // 365 hours is half of a 730-hour month. Dropping the time of day adds less than 24 hours, so
    // the remainder stays under 730 and the age stays at 12 years 3 months whenever the test runs.
    const auto registered = Clock::now() - std::chrono::hours(12 * 8760 + 3 * 730 + 365);
    std::string domain = fixture("rdap_domain.json");
    // The 7 is the length of the REGDATE placeholder. If the fixture lacked it, find would return
    // npos and replace would throw std::out_of_range.
    domain.replace(domain.find("REGDATE"), 7, isoDate(registered));
    rdap.reply("GET", "/domain/site.test", {{.body = domain, .contentType = "application/rdap+json"}});

    AppState state;
    // Title is set beforehand to show that writing the lookup results into the store keeps fields
    // the lookups do not own.
    state.write([](AuditData& d) { d.siteInfo.Title = "kept"; });
    // The base carries a port, yet the favicon and registration lookups are expected to use the
    // bare host site.test.
    gatherTechInfo("http://site.test:8080", client, SiteRecordTarget::store(state), kNoPageSpeedKey, options());
    const SiteInfo info = state.read([](const AuditData& d) { return d.siteInfo; });

    EXPECT_EQ(info.Title, "kept");
    EXPECT_EQ(info.FaviconURL, "https://icons.test/s2/favicons?domain=site.test&sz=128");
    EXPECT_EQ(info.IP, "127.0.0.1");
    EXPECT_EQ(info.DNSRecordsA, (std::vector<std::string>{"127.0.0.1", "::1"}));
    // Eleven records go in and eight are expected: the lowest preferences are kept, so 80, 90 and
    // 100 drop out.
    EXPECT_EQ(info.DNSRecordsMX,
              (std::vector<std::string>{"10 mx1.site.test", "10 second-at-ten.site.test", "20 mx2.site.test",
                                        "30 mx3.site.test", "40 mx4.site.test", "50 mx5.site.test", "60 mx6.site.test",
                                        "70 mx7.site.test"}));
    EXPECT_EQ(info.DNSRecordsNS, (std::vector<std::string>{"ns1.site.test", "ns2.site.test"}));
    EXPECT_EQ(info.Country, "Нидерланды");
    EXPECT_EQ(info.City, "Amsterdam");
    EXPECT_EQ(info.ISP, "Example ISP");
    EXPECT_EQ(info.Org, "Example Org");
    EXPECT_EQ(info.RegDate, isoDate(registered)); // first ten characters of the first dated registration
    EXPECT_EQ(info.DomainAge, "12 лет 3 мес.");
    EXPECT_FALSE(info.SSLValid); // http: no TLS check
    EXPECT_EQ(info.SSLExpiry, "");

    const auto geoSeen = geo.requests();
    // ASSERT stops the test here if the count is wrong, because the next check indexes the first
    // request.
    ASSERT_EQ(geoSeen.size(), 1u);
    EXPECT_EQ(geoSeen[0].target, "/json/127.0.0.1?fields=status,country,city,isp,org,query");
    ASSERT_EQ(rdap.requests().size(), 1u);
    EXPECT_EQ(rdap.requests()[0].header("Accept"), "application/json");
}

TEST_F(LookupFixture, UnresolvedHostStopsBeforeGeolocationAndDomainAge)
{
    // The route would answer a request for this host, so the empty RegDate and empty request log
    // show that none was sent.
    rdap.reply("GET", "/domain/gone.test", {{.body = fixture("rdap_domain.json")}});
    const SiteInfo info = gather("https://gone.test");
    EXPECT_EQ(info.IP, "");
    EXPECT_TRUE(info.DNSRecordsA.empty());
    EXPECT_EQ(info.RegDate, "");
    EXPECT_EQ(info.Country, "");
    EXPECT_FALSE(info.SSLValid);
    // The favicon address is built from the host name alone, so it is filled in even when the host
    // does not resolve.
    EXPECT_EQ(info.FaviconURL, "https://icons.test/s2/favicons?domain=gone.test&sz=128");
    EXPECT_TRUE(rdap.requests().empty());
    EXPECT_TRUE(geo.requests().empty());
}

TEST_F(LookupFixture, AddressLiteralAsksNoMXOrNS)
{
    resolver.addresses["127.0.0.1"] = {"127.0.0.1"};
    resolver.addresses["::1"] = {"::1"};
    EXPECT_EQ(gather("http://127.0.0.1:9").IP, "127.0.0.1");
    // The brackets belong to the URL syntax and must be removed before the address is looked up,
    // since the resolver entry is plain ::1.
    EXPECT_EQ(gather("http://[::1]:9").IP, "::1");
    EXPECT_EQ(resolver.recordQueries(), 0);
}

TEST_F(LookupFixture, BadServiceRepliesLeaveTheirFieldsAlone)
{
    resolver.addresses["site.test"] = {"127.0.0.1"};
    struct Case {
        const char* name;
        FakeReply geoReply;
        FakeReply rdapReply;
    };
    // Each row breaks both services in a similar way. The first geolocation body still carries a
    // country, so an empty Country shows that the status field is honoured.
    const Case cases[] = {
        {"status other than success / redirect",
         {.body = R"({"status":"fail","country":"X"})"},
         {.status = 302, .body = "", .headers = {{"Location", "/domain/site.test?again"}}}},
        {"malformed", {.body = R"({"status":"success","country":)"}, {.body = R"({"events":[{"eventAction":)"}},
        {"wrong types", {.body = R"({"status":"success","country":7})"}, {.body = R"({"events":"registration"})"}},
        {"oversized",
         {.body = R"({"status":"success","pad":")" + std::string(200 * 1024, 'x') + "\"}"},
         {.body = R"({"pad":")" + std::string(1100 * 1024, 'x') + "\"}"}},
        {"slow",
         {.body = fixture("geo_success.json"), .delay = 3s},
         {.body = fixture("rdap_domain.json"), .delay = 3s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        geo.reply("GET", "/json/127.0.0.1", {c.geoReply});
        rdap.reply("GET", "/domain/site.test", {c.rdapReply});
        const SiteInfo info = gather("http://site.test");
        EXPECT_EQ(info.IP, "127.0.0.1");
        EXPECT_EQ(info.Country, "");
        EXPECT_EQ(info.RegDate, "");
        EXPECT_EQ(info.DomainAge, "");
    }
}

TEST_F(LookupFixture, RegistrationDateThatIsNoDateKeepsOnlyTheDate)
{
    resolver.addresses["site.test"] = {"127.0.0.1"};
    rdap.reply("GET", "/domain/site.test",
               {{.body = R"({"events":[{"eventAction":"registration","eventDate":"sometime in 1999"}]})"}});
    const SiteInfo info = gather("http://site.test");
    // The first ten characters are kept without checking that they form a date; the age needs a
    // real date and stays empty.
    EXPECT_EQ(info.RegDate, "sometime i");
    EXPECT_EQ(info.DomainAge, "");
}

TEST_F(LookupFixture, PageSpeedOnlyWithoutTheSkipMarker)
{
    resolver.addresses["site.test"] = {"127.0.0.1"};
    (void)gather("http://site.test");
    // No route is needed yet: the default key must prevent the request altogether.
    EXPECT_EQ(geo.hits("/pagespeedonline/v5/runPagespeed"), 0);

    // A handler is used because the two strategies share one path and differ only in the query.
    // Distinct statuses and bodies reveal which failure reaches PSError: the mobile one.
    geo.handle("GET", "/pagespeedonline/v5/runPagespeed", [](const test::FakeRequest& request) {
        const bool mobile = request.target.find("strategy=mobile") != std::string::npos;
        return FakeReply{.status = mobile ? 500 : 503, .body = mobile ? "mobile down" : "desktop down"};
    });
    const SiteInfo info = gather("http://site.test", "");       // an empty key still runs PageSpeed
    EXPECT_EQ(geo.hits("/pagespeedonline/v5/runPagespeed"), 4); // two strategies, two attempts each
    EXPECT_EQ(info.PSError, "PageSpeed mobile HTTP 500: mobile down");
    EXPECT_EQ(info.PSStatus, "");
}

TEST_F(LookupFixture, UnparsableBaseURLLeavesTheRecordUntouched)
{
    SiteInfo record;
    // A value set beforehand makes any clearing or overwriting visible in the comparison with the
    // copy.
    record.IP = "192.0.2.1";
    const SiteInfo before = record;
    gatherTechInfo("http://[::1", client, SiteRecordTarget::own(record), kNoPageSpeedKey, options());
    EXPECT_EQ(record, before);
}

TEST(DomainAge, YearsAndMonthsOfTheFixedLengths)
{
    // A fixed time keeps the literal dates below stable.
    const auto now = std::chrono::sys_days(std::chrono::year(2026) / 12 / 15) + 12h;
    const auto at = [](std::chrono::hours since, Clock::time_point when) { return isoDate(when - since); };
    struct Case {
        std::string date;
        std::optional<std::string> age;
    };
    // Years are 8760 hours and months 730. From 2024-02-29 to noon on 2026-12-15 is 24492 hours:
    // two years take 17520, and the remaining 6972 hold 9 whole months. The rejected rows are a
    // day missing from that year, month 13, wrong separators and a two-digit year.
    const Case cases[] = {
        {at(std::chrono::hours(12 * 8760 + 3 * 730 + 365), now), "12 лет 3 мес."},
        {at(std::chrono::hours(24 * 20), now), "0 лет 0 мес."},
        {at(std::chrono::hours(8760 * 2 + 730 * 11 + 200), now), "2 лет 11 мес."},
        {"2024-02-29", "2 лет 9 мес."},
        {"2023-02-29", std::nullopt},
        {"2020-13-01", std::nullopt},
        {"2020/01/01", std::nullopt},
        {"20-01-01", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(domainAgeText(c.date, now), c.age);
    }
}

// ---------------------------------------------------------------------------
// TLS certificate check against a loopback server and test CAs

class TLSLookup : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The variables need the certificate path and the
    // server's port, so both objects must exist before they are set.
    static void SetUpTestSuite()
    {
        sandbox = new test::SandboxDir();
        certs = new test::TestCertificates(test::makeTestCertificates(sandbox->path()));
        server = new test::TlsTestServer();
        setenv("ORVANTA_CA_FILE", certs->caFile.c_str(), 1);
        setenv("ORVANTA_TLS_PORT", std::to_string(server->port()).c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        // The variables go first so that later suites are not directed to a stopped server; the
        // objects are then deleted in reverse order of creation.
        unsetenv("ORVANTA_TLS_PORT");
        unsetenv("ORVANTA_CA_FILE");
        delete server;
        delete certs;
        delete sandbox;
    }

    // A handshake under a loaded sanitizer build can take well over a second;
    // only the silent-server case waits for the limit, and it passes a short one.
    SiteInfo check(std::string_view base, std::chrono::milliseconds tlsLimit = 5s)
    {
        FakeResolver resolver;
        resolver.addresses["127.0.0.1"] = {"127.0.0.1"};
        SiteLookupOptions options;
        options.resolver = &resolver;
        // Geolocation and registration are pointed at port 1, away from any fake service, as these
        // tests look only at the TLS fields.
        options.geoOrigin = "http://127.0.0.1:1";
        options.rdapOrigin = "http://127.0.0.1:1";
        options.faviconOrigin = "https://icons.test";
        // The defaults bring in the test server's port, which the https bases below do not
        // mention. The limit must be set after this assignment, or it would be overwritten.
        options.tls = tlsCheckDefaults();
        options.tls->timeout = tlsLimit;
        HTTPClient client = clientFor(ClientUse::SiteLookups);
        client.setTimeout(300ms);
        SiteInfo record;
        gatherTechInfo(base, client, SiteRecordTarget::own(record), kNoPageSpeedKey, options);
        return record;
    }

    static test::SandboxDir* sandbox;
    static test::TestCertificates* certs;
    // The server is shared and its mode carries over between tests, so a test chooses serve or
    // stall before it calls check.
    static test::TlsTestServer* server;
};

test::SandboxDir* TLSLookup::sandbox = nullptr;
test::TestCertificates* TLSLookup::certs = nullptr;
test::TlsTestServer* TLSLookup::server = nullptr;

TEST_F(TLSLookup, SettingsPointTheCheckAtTheTestServer)
{
    const TLSCheckOptions defaults = tlsCheckDefaults();
    EXPECT_EQ(defaults.port, server->port());
    EXPECT_EQ(extraCAFile(), certs->caFile.string());
}

TEST_F(TLSLookup, VerifiedCertificatesGiveTheirFacts)
{
    struct Case {
        const char* name;
        const test::CertificatePair* pair;
        const char* issuer;
        std::int64_t daysLeft;
        Clock::duration validFor;
    };
    // Days are truncated: moments after a 30-day certificate is made, slightly less than 30 days
    // remain, which gives 29, and 48 hours gives 1. An issuer without an organisation must still
    // yield a name.
    const Case cases[] = {
        {"good", &certs->good, "Orvanta Test CA", 29, 24h * 30},
        {"two days left, truncated", &certs->twoDays, "Orvanta Test CA", 1, 48h},
        {"issuer without organisation", &certs->commonName, "Orvanta Plain Root", 29, 24h * 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server->serve(*c.pair);
        const SiteInfo info = check("https://127.0.0.1");
        EXPECT_TRUE(info.SSLValid);
        EXPECT_EQ(info.SSLIssuer, c.issuer);
        EXPECT_EQ(info.SSLDaysLeft, c.daysLeft);
        const auto endsAbout = Clock::now() + c.validFor;
        // The certificate was made a little before this moment, so its expiry may fall on the
        // previous day when the run crosses midnight UTC. The date one hour earlier is accepted
        // for that reason.
        EXPECT_TRUE(info.SSLExpiry == dayMonthYearUtc(endsAbout) || info.SSLExpiry == dayMonthYearUtc(endsAbout - 1h))
            << info.SSLExpiry;
    }
}

TEST_F(TLSLookup, RefusedHandshakesSetNoTLSField)
{
    struct Case {
        const char* name;
        const test::CertificatePair* pair; // nullptr: the server never answers
    };
    const Case cases[] = {
        {"expired", &certs->expired},
        {"issued for another host", &certs->wrongHost},
        {"silent server", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pair != nullptr) {
            server->serve(*c.pair);
        }
        else {
            server->stall();
        }
        const SiteInfo info = check("https://127.0.0.1", c.pair != nullptr ? 5000ms : 500ms);
        EXPECT_FALSE(info.SSLValid);
        EXPECT_EQ(info.SSLExpiry, "");
        EXPECT_EQ(info.SSLIssuer, "");
        EXPECT_EQ(info.SSLDaysLeft, 0);
    }
}

TEST_F(TLSLookup, PlainHttpBaseHasNoCheck)
{
    // A valid certificate is on offer, so a check made by mistake could succeed and set SSLValid.
    server->serve(certs->good);
    EXPECT_FALSE(check("http://127.0.0.1").SSLValid);
}

} // namespace
} // namespace orv
