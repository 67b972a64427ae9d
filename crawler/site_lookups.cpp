/*
 * Fills a site record with facts about its host: addresses, mail and name servers, certificate,
 * page speed scores, location and domain age. gatherTechInfo runs the lookups in two waves of
 * threads, the second starting only after the first is joined, because the location needs the
 * address found there. The threads share the record through SiteRecordTarget, whose update runs
 * one change at a time on either the application state or a caller's own record. A lookup that
 * fails returns without writing, so its fields keep their earlier values; page speed is the
 * exception and writes its results regardless.
 */
#include "crawler/site_lookups.h"

#include "core/json.h"
#include "core/text.h"
#include "core/time_format.h"
#include "crawler/pagespeed.h"
#include "net/outside_services.h"
#include "net/url.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

namespace orv {

namespace {

// The limit is checked against what the record already holds, not against the reply: with 6
// entries present and 5 found, 2 are added.
constexpr std::size_t kMaxRecordsPerKind = 8;
// These bound what is read from each service. A reply marked as cut is turned down by usableBody,
// not decoded in part.
constexpr std::size_t kMaxGeoReplyBytes = 64 * 1024;
constexpr std::size_t kMaxRDAPReplyBytes = 1024 * 1024;

struct GeoReply {
    std::string Status;
    std::string Country;
    std::string City;
    std::string ISP;
    std::string Org;
    std::string Query;
};

const json::Fields<GeoReply>& jsonFields(json::Tag<GeoReply>)
{
    // Built on the first call and shared afterwards. The language makes the initialisation of a
    // local static thread-safe, which matters since lookups run on threads of their own.
    static const json::Fields<GeoReply> fields{
        json::field<&GeoReply::Status>("status"), json::field<&GeoReply::Country>("country"),
        json::field<&GeoReply::City>("city"),     json::field<&GeoReply::ISP>("isp"),
        json::field<&GeoReply::Org>("org"),       json::field<&GeoReply::Query>("query"),
    };
    return fields;
}

struct RDAPEvent {
    std::string Action;
    std::string Date;
};

const json::Fields<RDAPEvent>& jsonFields(json::Tag<RDAPEvent>)
{
    static const json::Fields<RDAPEvent> fields{
        json::field<&RDAPEvent::Action>("eventAction"),
        json::field<&RDAPEvent::Date>("eventDate"),
    };
    return fields;
}

struct RDAPReply {
    std::vector<RDAPEvent> Events;
};

const json::Fields<RDAPReply>& jsonFields(json::Tag<RDAPReply>)
{
    static const json::Fields<RDAPReply> fields{
        json::field<&RDAPReply::Events, json::Presence::OmitEmpty>("events"),
    };
    return fields;
}

bool isAddressLiteral(std::string_view host)
{
    // The host comes without its port, so a colon can only belong to an IPv6 address.
    if (host.find(':') != std::string_view::npos) {
        return true;
    }
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        }
        else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

// A step's body on a thread of its own: whatever it throws ends only that step.
template <class Fn> std::jthread startStep(Fn fn)
{
    // An exception that left a thread's function would end the whole program, hence the catch. The
    // callers' lambdas capture by reference, so the returned thread must be joined, as its
    // destructor does, before the captured variables go away.
    return std::jthread([fn = std::move(fn)]() mutable {
        try {
            fn();
        }
        catch (const std::exception&) {
            // Every step fails silently, also on a broken invariant deep inside.
        }
    });
}

Result<std::string> originOr(const std::optional<std::string>& given, OutsideService service)
{
    // A given origin wins and the configured service is not consulted. Otherwise the setting may
    // yield an error, on which the caller skips its lookup.
    if (given) {
        return *given;
    }
    return serviceOrigin(service);
}

// A reply body that can be decoded: headers and the whole body arrived.
const std::string* usableBody(const Result<HTTPResponse>& response)
{
    if (!response || response->bodyCut || !response->bodyError.empty()) {
        return nullptr;
    }
    // Points into the response, so the caller must keep that response alive while it reads the
    // body.
    return &response->body;
}

void lookupGeolocation(const HTTPClient& client, const SiteRecordTarget& record, const std::string& ip,
                       const SiteLookupOptions& options)
{
    auto origin = originOr(options.geoOrigin, OutsideService::Geolocation);
    if (!origin) {
        return;
    }
    HTTPRequest request;
    request.url = *origin + "/json/" + ip + "?fields=status,country,city,isp,org,query";
    const auto response = client.send(request, kMaxGeoReplyBytes);
    const std::string* body = usableBody(response);
    GeoReply reply;
    // The null check has to come first, as the body is dereferenced next. A reply whose status is
    // not "success" is dropped so that its blank fields do not overwrite a location already known.
    if (body == nullptr || !json::decodeStrict(*body, reply) || reply.Status != "success") {
        return;
    }
    record.update([&reply](SiteInfo& site) {
        site.Country = reply.Country;
        site.City = reply.City;
        site.ISP = reply.ISP;
        site.Org = reply.Org;
    });
}

void lookupDomainAge(const HTTPClient& client, const SiteRecordTarget& record, const std::string& host,
                     const SiteLookupOptions& options)
{
    auto origin = originOr(options.rdapOrigin, OutsideService::RDAP);
    if (!origin) {
        return;
    }
    HTTPRequest request;
    request.url = *origin + "/domain/" + host;
    request.headers.set("Accept", "application/json");
    const auto response = client.send(request, kMaxRDAPReplyBytes);
    const std::string* body = usableBody(response);
    RDAPReply reply;
    if (body == nullptr || !json::decodeStrict(*body, reply)) {
        return;
    }
    // Takes the first registration event that has a date; a reply without one changes nothing.
    const auto registration = std::find_if(reply.Events.begin(), reply.Events.end(), [](const RDAPEvent& event) {
        return event.Action == "registration" && !event.Date.empty();
    });
    if (registration == reply.Events.end()) {
        return;
    }
    // Keeps the day only: "2015-03-09T12:00:00Z" becomes "2015-03-09". The date is stored even
    // when domainAgeText cannot read it; only the age is then left alone.
    const std::string date = registration->Date.substr(0, 10);
    const auto age = domainAgeText(date, std::chrono::system_clock::now());
    record.update([&](SiteInfo& site) {
        site.RegDate = date;
        if (age) {
            site.DomainAge = *age;
        }
    });
}

void lookupTLS(const SiteRecordTarget& record, const std::string& host, const SiteLookupOptions& options)
{
    const TLSCheckOptions tls = options.tls ? *options.tls : tlsCheckDefaults();
    auto facts = checkTLSCertificate(host, tls);
    // A failed check leaves the certificate fields as they were; it does not write false into
    // SSLValid.
    if (!facts) {
        return;
    }
    const auto left = facts->notAfter - std::chrono::system_clock::now();
    const double hours = std::chrono::duration<double, std::ratio<3600>>(left).count();
    // Whole days, cut toward zero: 36 hours left is 1.5 days and gives 1, while 12 hours left
    // gives 0.
    const auto days = static_cast<std::int64_t>(std::trunc(hours / 24));
    record.update([&](SiteInfo& site) {
        site.SSLValid = true;
        site.SSLExpiry = dayMonthYearUtc(facts->notAfter);
        site.SSLIssuer = facts->issuer;
        site.SSLDaysLeft = days;
    });
}

void lookupPageSpeed(std::string_view baseURL, std::string_view key, const SiteRecordTarget& record,
                     const SiteLookupOptions& options)
{
    // Each thread writes to its own local record, so they need no lock. The block around them ends
    // by joining both, and only then are the two records read. A fetch that throws leaves its
    // record at the defaults, which are then copied like any result.
    SiteInfo mobile;
    SiteInfo desktop;
    {
        std::jthread mobileStep =
            startStep([&] { mobile = fetchPageSpeedInfo(baseURL, key, "mobile", options.pageSpeed); });
        std::jthread desktopStep =
            startStep([&] { desktop = fetchPageSpeedInfo(baseURL, key, "desktop", options.pageSpeed); });
    }
    record.update([&](SiteInfo& site) {
        site.ScreenshotMobile = mobile.Screenshot;
        site.PSMobilePerformance = mobile.PSPerformance;
        site.PSMobileAccessibility = mobile.PSAccessibility;
        site.PSMobileSEO = mobile.PSSEO;
        site.PSMobileBestPractices = mobile.PSBestPractices;
        site.Screenshot = desktop.Screenshot;
        site.PSPerformance = desktop.PSPerformance;
        site.PSAccessibility = desktop.PSAccessibility;
        site.PSSEO = desktop.PSSEO;
        site.PSBestPractices = desktop.PSBestPractices;
        site.PSLCP = desktop.PSLCP;
        site.PSFCP = desktop.PSFCP;
        site.PSCLS = desktop.PSCLS;
        site.PSTBT = desktop.PSTBT;
        site.PSTTFB = desktop.PSTTFB;
        site.PSSI = desktop.PSSI;
        // An error is stored only when neither variant has a performance score, with the mobile
        // one preferred. With mobile at 0 and desktop at 85, the record's error text is not
        // touched.
        if (mobile.PSPerformance == 0 && desktop.PSPerformance == 0) {
            if (!trimSpace(mobile.PSError).empty()) {
                site.PSError = mobile.PSError;
            }
            else if (!trimSpace(desktop.PSError).empty()) {
                site.PSError = desktop.PSError;
            }
        }
    });
}

} // namespace

// Exactly one of the two pointers is set by the factories below. The mutex is shared, so copies of
// a target that refer to the same record also lock the same mutex.
SiteRecordTarget::SiteRecordTarget(AppState* state, SiteInfo* own)
    : state_(state), own_(own), mutex_(std::make_shared<std::mutex>())
{
}

SiteRecordTarget SiteRecordTarget::store(AppState& state)
{
    return SiteRecordTarget(&state, nullptr);
}

SiteRecordTarget SiteRecordTarget::own(SiteInfo& record)
{
    return SiteRecordTarget(nullptr, &record);
}

// The function runs while the record is held, so it must be short and must not call update or ip
// on the same target: the mutex is not recursive. Lookups therefore do their network work first
// and pass in finished values.
void SiteRecordTarget::update(const std::function<void(SiteInfo&)>& fn) const
{
    if (state_ != nullptr) {
        state_->write([&fn](AuditData& data) { fn(data.siteInfo); });
        return;
    }
    std::lock_guard lock(*mutex_);
    fn(*own_);
}

std::string SiteRecordTarget::ip() const
{
    if (state_ != nullptr) {
        // Returned as a copy, so the caller can use it after the record is released.
        return state_->read([](const AuditData& data) { return data.siteInfo.IP; });
    }
    std::lock_guard lock(*mutex_);
    return own_->IP;
}

std::optional<std::string> domainAgeText(std::string_view date, std::chrono::system_clock::time_point now)
{
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') {
        return std::nullopt;
    }
    // Reads a fixed run of digits, "09" as 9, and answers -1 for anything else. A sign or a space
    // is refused that way too.
    auto number = [&date](std::size_t from, std::size_t count) -> int {
        int value = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (date[i] < '0' || date[i] > '9') {
                return -1;
            }
            value = value * 10 + (date[i] - '0');
        }
        return value;
    };
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int day = number(8, 2);
    if (year < 0 || month < 0 || day < 0) {
        return std::nullopt;
    }
    const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                          std::chrono::day(static_cast<unsigned>(day))};
    // Rejects dates that are well formed but do not exist, such as 2023-02-30.
    if (!ymd.ok()) {
        return std::nullopt;
    }
    const auto since = now - std::chrono::sys_days(ymd);
    const double hours = std::chrono::duration<double, std::ratio<3600>>(since).count();
    // A year counts as 8760 hours (365 days) and a month as a twelfth of that, 730, so the two
    // figures fit together. 20000 hours give 2 years and 27 months in all, 27 % 12 = 3, hence "2
    // лет 3 мес.". Leap days make the result approximate.
    const auto years = static_cast<long long>(hours / 8760);
    const auto months = static_cast<long long>(hours / 730) % 12;
    char text[64];
    std::snprintf(text, sizeof(text), "%lld лет %lld мес.", years, months);
    return std::string(text);
}

void gatherTechInfo(std::string_view baseURL, const HTTPClient& client, const SiteRecordTarget& record,
                    std::string_view pageSpeedKey, const SiteLookupOptions& options)
{
    auto parsed = parseURL(baseURL);
    // Without a host there is nothing to look up, and the record stays untouched.
    if (!parsed || parsed->hostNoPort().empty()) {
        return;
    }
    // The steps capture this string by reference. It is declared outside their block, so it
    // outlives them.
    const std::string host(parsed->hostNoPort());
    const bool https = parsed->scheme == "https";
    // Several steps call the resolver at the same time, so one passed in through the options must
    // allow concurrent lookups.
    const platform::Resolver& resolver = options.resolver != nullptr ? *options.resolver : platform::systemResolver();

    // The favicon service is only named here, never contacted, so a bad setting
    // just leaves the address empty.
    if (auto favicon = originOr(options.faviconOrigin, OutsideService::Favicon)) {
        const std::string address = *favicon + "/s2/favicons?domain=" + host + "&sz=128";
        record.update([&address](SiteInfo& site) { site.FaviconURL = address; });
    }

    {
        // The vector owns the running threads, and leaving the block destroys it and so waits for
        // them, also when starting a later step throws.
        std::vector<std::jthread> steps;
        steps.push_back(startStep([&] {
            const auto addresses = resolver.lookupAddresses(host);
            if (addresses && !addresses->empty()) {
                record.update([&](SiteInfo& site) { site.IP = addresses->front(); });
            }
        }));
        steps.push_back(startStep([&] {
            const auto addresses = resolver.lookupAddresses(host);
            if (!addresses || addresses->empty()) {
                return;
            }
            record.update([&](SiteInfo& site) {
                for (const auto& address : *addresses) {
                    if (site.DNSRecordsA.size() >= kMaxRecordsPerKind) {
                        break;
                    }
                    site.DNSRecordsA.push_back(address);
                }
            });
        }));
        // An address literal has no MX or NS records worth a query.
        if (!isAddressLiteral(host)) {
            steps.push_back(startStep([&] {
                auto exchangers = resolver.lookupMX(host);
                if (!exchangers || exchangers->empty()) {
                    return;
                }
                // Sorted before the limit applies, so the most preferred exchangers are the ones
                // kept. Equal preferences stay in the resolver's order. An entry of preference 10
                // for "mail.example.com." is stored as "10 mail.example.com".
                std::stable_sort(exchangers->begin(), exchangers->end(),
                                 [](const auto& a, const auto& b) { return a.preference < b.preference; });
                record.update([&](SiteInfo& site) {
                    for (const auto& mx : *exchangers) {
                        if (site.DNSRecordsMX.size() >= kMaxRecordsPerKind) {
                            break;
                        }
                        site.DNSRecordsMX.push_back(std::to_string(mx.preference) + " " +
                                                    std::string(withoutTrailing(mx.host, '.')));
                    }
                });
            }));
            steps.push_back(startStep([&] {
                const auto servers = resolver.lookupNS(host);
                if (!servers || servers->empty()) {
                    return;
                }
                record.update([&](SiteInfo& site) {
                    for (const auto& server : *servers) {
                        if (site.DNSRecordsNS.size() >= kMaxRecordsPerKind) {
                            break;
                        }
                        site.DNSRecordsNS.push_back(std::string(withoutTrailing(server, '.')));
                    }
                });
            }));
        }
        if (https) {
            steps.push_back(startStep([&] { lookupTLS(record, host, options); }));
        }
        if (pageSpeedKey != kNoPageSpeedKey) {
            steps.push_back(startStep([&] { lookupPageSpeed(baseURL, pageSpeedKey, record, options); }));
        }
    } // joins every step

    // Read only after the join, when the address step has finished. If that step found nothing, an
    // address the record already held is used; if there is none, both remaining lookups are
    // skipped.
    const std::string ip = record.ip();
    if (ip.empty()) {
        return;
    }
    // Both threads are joined by their destructors on return, before ip and host, which were
    // declared earlier, are destroyed. The function therefore returns only once these lookups are
    // done.
    std::jthread geolocation = startStep([&] { lookupGeolocation(client, record, ip, options); });
    std::jthread domainAge = startStep([&] { lookupDomainAge(client, record, host, options); });
}

} // namespace orv
