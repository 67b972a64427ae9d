/*
 * Answers address, MX and NS lookups through the C library. Addresses come from getaddrinfo, while
 * MX and NS records are asked for with a raw DNS query whose answer is parsed here. Both raw
 * lookups go through queryRecords, which sends the query, walks the answer section and calls back
 * for records of the wanted type; expandName then turns a name inside the message into text. The
 * resolver class has no fields, so one shared instance serves all callers.
 */
#include "platform/dns_resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

namespace orv::platform {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// res_nstate is large and must be zeroed before res_ninit; each lookup gets its
// own so that no resolver state is shared between threads.
struct ResolverState {
    ResolverState() : ok(res_ninit(&state) == 0) {}
    ~ResolverState()
    {
        if (ok) {
            res_nclose(&state);
        }
    }
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;

    // Declared before ok because members are initialised in declaration order, and the initialiser
    // of ok already runs res_ninit on this state.
    struct __res_state state {};
    bool ok = false;
};

// Answers of one type for a name; `each` sees every record of that type and
// returns false when the record cannot be read, which fails the whole lookup.
template <class Each> bool queryRecords(std::string_view host, int type, Each&& each)
{
    auto resolver = std::make_unique<ResolverState>();
    if (!resolver->ok) {
        return false;
    }
    const std::string name(host);
    // A DNS message has at most 65535 bytes, so a whole answer fits.
    std::array<unsigned char, 65536> answer{};
    const int length =
        res_nquery(&resolver->state, name.c_str(), ns_c_in, type, answer.data(), static_cast<int>(answer.size()));
    // Negative also when the name does not exist or has no records of this type, so such a lookup
    // fails rather than giving an empty list.
    if (length < 0) {
        return false;
    }
    ns_msg message{};
    if (ns_initparse(answer.data(), length, &message) != 0) {
        return false;
    }
    const int count = ns_msg_count(message, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr record{};
        if (ns_parserr(&message, ns_s_an, i, &record) != 0) {
            return false;
        }
        if (ns_rr_type(record) != type) {
            continue; // a CNAME on the way to the records
        }
        if (!each(message, record)) {
            return false;
        }
    }
    // Reached without a call of each when the answer held only other types, such as a CNAME whose
    // target has no such record; the caller then returns an empty list.
    return true;
}

// The domain name at `at` inside the message, or nullopt.
std::optional<std::string> expandName(const ns_msg& message, const unsigned char* at)
{
    std::array<char, NS_MAXDNAME> name{};
    // The bounds of the whole message are passed because a compressed name may point back to
    // earlier bytes, so the record's own data is not enough to read it.
    if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), at, name.data(), name.size()) < 0) {
        return std::nullopt;
    }
    return std::string(name.data());
}

class SystemResolver final : public Resolver {
public:
    std::optional<std::vector<std::string>> lookupAddresses(std::string_view host) const override
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // One socket type, or getaddrinfo would list the same address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* raw = nullptr;
        const std::string name(host);
        if (getaddrinfo(name.c_str(), nullptr, &hints, &raw) != 0) {
            return std::nullopt;
        }
        std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
        std::vector<std::string> out;
        for (const addrinfo* it = list.get(); it != nullptr; it = it->ai_next) {
            std::array<char, INET6_ADDRSTRLEN> text{};
            const void* address = nullptr;
            if (it->ai_family == AF_INET) {
                address = &reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr;
            }
            else if (it->ai_family == AF_INET6) {
                address = &reinterpret_cast<const sockaddr_in6*>(it->ai_addr)->sin6_addr;
            }
            if (address == nullptr || inet_ntop(it->ai_family, address, text.data(), text.size()) == nullptr) {
                continue;
            }
            std::string one(text.data());
            // The linear search drops repeats and keeps the order getaddrinfo chose.
            if (std::find(out.begin(), out.end(), one) == out.end()) {
                out.push_back(std::move(one));
            }
        }
        if (out.empty()) {
            return std::nullopt;
        }
        return out;
    }

    std::optional<std::vector<MXRecord>> lookupMX(std::string_view host) const override
    {
        std::vector<MXRecord> out;
        const bool ok = queryRecords(host, ns_t_mx, [&out](const ns_msg& message, const ns_rr& record) {
            // Two bytes of preference and at least one for the name, since even the root name
            // takes one byte.
            if (ns_rr_rdlen(record) < 3) {
                return false;
            }
            const unsigned char* data = ns_rr_rdata(record);
            MXRecord mx;
            // Big-endian on the wire: the bytes 0x00 0x0A give preference 10, and the name starts
            // right after them.
            mx.preference = static_cast<int>(ns_get16(data));
            auto name = expandName(message, data + 2);
            if (!name) {
                return false;
            }
            mx.host = std::move(*name);
            out.push_back(std::move(mx));
            return true;
        });
        if (!ok) {
            return std::nullopt;
        }
        return out;
    }

    std::optional<std::vector<std::string>> lookupNS(std::string_view host) const override
    {
        std::vector<std::string> out;
        const bool ok = queryRecords(host, ns_t_ns, [&out](const ns_msg& message, const ns_rr& record) {
            auto name = expandName(message, ns_rr_rdata(record));
            if (!name) {
                return false;
            }
            out.push_back(std::move(*name));
            return true;
        });
        if (!ok) {
            return std::nullopt;
        }
        return out;
    }
};

} // namespace

const Resolver& systemResolver()
{
    // Constructed on the first call; the language makes that initialisation thread-safe.
    static const SystemResolver resolver;
    return resolver;
}

} // namespace orv::platform
