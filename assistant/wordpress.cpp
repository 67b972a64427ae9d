#include "assistant/wordpress.h"

#include "core/base64.h"
#include "core/json.h"
#include "core/text.h"
#include "net/http_client.h"

namespace orv::assistant {

namespace {

constexpr std::string_view kWordPressFields = "Укажи URL сайта, логин и Application Password WordPress.";
constexpr std::string_view kWordPressOK = "WordPress вход подтверждён: ";
constexpr std::string_view kWordPressPath = "/wp-json/wp/v2/users/me";
constexpr std::size_t kWordPressExcerpt = 220;

// The answer of "users/me"; keys of another kind are left empty.
struct wordPressUser {
    std::int64_t ID = 0;
    std::string Name;
    std::string Slug;
};

const json::Fields<wordPressUser>& jsonFields(json::Tag<wordPressUser>)
{
    static const json::Fields<wordPressUser> fields{
        json::field<&wordPressUser::ID>("id"),
        json::field<&wordPressUser::Name>("name"),
        json::field<&wordPressUser::Slug>("slug"),
    };
    return fields;
}

// The first `limit` bytes, backed off to a character boundary so that the
// message stays UTF-8, with "..." when anything was cut.
std::string excerpt(std::string_view text, std::size_t limit)
{
    if (text.size() <= limit) {
        return std::string(text);
    }
    return std::string(text.substr(0, utf8CutBefore(text, limit))) + "...";
}

} // namespace

std::pair<bool, std::string> testOstrikWordPressAccess(const OstrikAccessProfile& profile,
                                                       const AccessSettings& settings)
{
    if (isBlank(profile.SiteURL) || isBlank(profile.Username) || isBlank(profile.Secret)) {
        return {false, std::string(kWordPressFields)};
    }
    HTTPClient client = buildFollowClient(1);
    HTTPTimeouts timeouts;
    timeouts.total = settings.httpTimeout;
    timeouts.responseHeaders = settings.httpTimeout;
    client.setTimeouts(timeouts);
    client.setRedirectLimit(kWordPressRedirects);
    client.setCredentialScope(CredentialScope::HostAndSubdomains);

    HTTPRequest request;
    request.stop = settings.remote.stop;
    request.url = std::string(withoutTrailing(profile.SiteURL, '/')) + std::string(kWordPressPath);
    request.headers.set("Authorization", "Basic " + base64Encode(profile.Username + ":" + profile.Secret));
    request.headers.set("Accept", "application/json");
    // A body that breaks off ends where it broke: what came is judged as it is.
    Result<HTTPResponse> response = client.send(request, kWordPressBodyCap);
    if (!response) {
        return {false, response.error().message};
    }
    if (response->status >= 200 && response->status <= 299) {
        wordPressUser user;
        // Keys of another kind stay empty; a body that is no JSON leaves all empty.
        (void)json::decodeLenient(response->body, user);
        const std::string& name = !user.Name.empty() ? user.Name : !user.Slug.empty() ? user.Slug : profile.Username;
        return {true, std::string(kWordPressOK) + name};
    }
    const std::string body = excerpt(trimSpace(response->body), kWordPressExcerpt);
    return {false, printfText("WordPress REST HTTP %d: %s", static_cast<int>(response->status), body.c_str())};
}

} // namespace orv::assistant
