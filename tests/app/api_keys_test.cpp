// keys/get and keys/set through the dispatcher, over the file form of the key
// store in a sandboxed configuration folder.
#include "app/api_keys.h"
#include "app/startup.h"
#include "assistant/store.h"
#include "core/json.h"
#include "core/secret_protector.h"
#include "store/audit_store.h"
#include "tests/app/request.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace orv {

using namespace assistant;

namespace {

namespace fs = std::filesystem;
using test::callAPI;
using test::headerOf;

// The leak checks look for the middle part "route-secret" and not for the whole value, so a
// shortened or partly masked value in a log line or reply is found too.
constexpr const char* kValue = "AIza-route-secret-0123";

// Reads the file as raw bytes. A file that is missing or cannot be opened gives an empty string
// and no error.
std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

// Calls the two key routes through the dispatcher and gives the tests the folder where the store
// keeps its files.
class KeyRoutes : public test::IsolatedRoutesTest {
protected:
    // Gives the path without making the folder, so tests can check that a refused request did not
    // create it.
    fs::path folder() const { return config_.configDir(); }

    HttpReply get(const std::string& query) { return callAPI(program_, "GET", "/api/keys/get", query); }
    HttpReply set(const std::string& body) { return callAPI(program_, "POST", "/api/keys/set", "", body); }

    // No value may reach the store's log, whatever the route answered.
    void expectNoValueLogged()
    {
        // Looks at the lines the log holds at this moment, so a test calls it last, after the
        // requests whose values could have leaked.
        for (const std::string& line : state_.recentLogs()) {
            EXPECT_EQ(line.find("route-secret"), std::string::npos) << line;
        }
    }
};

// Compares the whole body, including its closing newline, together with the plain-text content
// type. The text in what tells the cases of a loop apart in the failure output.
void expectTextError(const HttpReply& reply, int status, const std::string& body, const std::string& what)
{
    EXPECT_EQ(reply.status, status) << what;
    EXPECT_EQ(reply.body, body) << what;
    EXPECT_EQ(headerOf(reply, "Content-Type"), "text/plain; charset=utf-8") << what;
}

TEST_F(KeyRoutes, SetStoresTheTrimmedValueSealedAndGetReadsItBack)
{
    // The doubled backslash puts the JSON escape for a newline into the body. The decoded value
    // has two leading spaces and a trailing newline, and the reply below must show it with both
    // gone.
    const HttpReply stored = set(std::string(R"({"name":"pagespeed","value":"  )") + kValue + "\\n\"}");
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(stored.body, "{\"ok\":true}\n");
    EXPECT_EQ(get("name=pagespeed").body, std::string(R"({"name":"pagespeed","ok":true,"value":")") + kValue + "\"}\n");
    // Any method reads.
    EXPECT_EQ(callAPI(program_, "POST", "/api/keys/get", "name=pagespeed").status, 200);
    // A known name with nothing stored is not an error: the reply is ok with an empty value, the
    // same as after a removal.
    EXPECT_EQ(get("name=contentwatch").body, R"({"name":"contentwatch","ok":true,"value":""})"
                                             "\n");

    // The name of the key stays readable in the file while its value does not.
    const std::string file = readText(folder() / "keys.json");
    EXPECT_NE(file.find("\"pagespeed\""), std::string::npos) << file;
    EXPECT_EQ(file.find("route-secret"), std::string::npos) << "the value is sealed at rest";

    // An empty value removes the key.
    EXPECT_EQ(set(R"({"name":"pagespeed","value":"   "})").status, 200);
    EXPECT_EQ(get("name=pagespeed").body, R"({"name":"pagespeed","ok":true,"value":""})"
                                          "\n");
    // The entry itself has to go, not just its value, so the name is no longer in the file.
    EXPECT_EQ(readText(folder() / "keys.json").find("pagespeed"), std::string::npos);
    expectNoValueLogged();
}

TEST_F(KeyRoutes, UnknownNamesAreRefusedBeforeTheStoreIsTouched)
{
    // Names must match exactly: another letter case, a trailing space after decoding and a
    // misspelt parameter are refused in the same way as no name at all.
    for (const char* query : {"", "name=", "name=PageSpeed", "name=pagespeed%20", "name=ostrik", "nam=pagespeed"}) {
        expectTextError(get(query), 400, "unknown key\n", std::string("get ") + query);
    }
    // Text that is not JSON, an array in place of the name and a missing name get the same answer
    // as an unknown name. No parse error is shown to the caller.
    for (const char* body : {"", "not json", "{}", R"({"name":"Screenshot","value":"x"})",
                             R"({"name":["pagespeed"],"value":"x"})", R"({"value":"AIza-route-secret"})"}) {
        expectTextError(set(body), 400, "unknown key\n", std::string("set ") + body);
    }
    EXPECT_FALSE(fs::exists(folder())) << "nothing is made for a refused name";
}

TEST_F(KeyRoutes, SetAnswersTheMethodErrorToEveryMethodButPost)
{
    // The body is a valid one, so the method alone can cause the refusal. The lower-case "post"
    // shows that methods are compared with their case.
    for (const char* method : {"GET", "PUT", "post"}) {
        const HttpReply reply = callAPI(program_, method, "/api/keys/set", "",
                                        std::string(R"({"name":"pagespeed","value":")") + kValue + "\"}");
        expectTextError(reply, 405, "{\"ok\":false,\"message\":\"method not allowed\"}\n", method);
    }
    EXPECT_FALSE(fs::exists(folder() / "keys.json"));
}

TEST_F(KeyRoutes, StoreFailuresAnswer500WithoutTheValue)
{
    // A normal save first, so that the folder and the store file exist before the file is damaged.
    ASSERT_EQ(set(std::string(R"({"name":"contentwatch","value":")") + kValue + "\"}").status, 200);

    // A damaged store file: both routes fail with the store's message.
    {
        // The text breaks off inside a string that holds the plain value, so an error message that
        // quoted its input would reveal it. The temporary stream closes at the end of the
        // statement, and the next request sees the complete damaged text.
        std::ofstream(folder() / "keys.json", std::ios::trunc) << "{\"contentwatch\": \"" << kValue;
    }
    const HttpReply read = get("name=contentwatch");
    EXPECT_EQ(read.status, 500);
    EXPECT_NE(read.body.find("damaged key store"), std::string::npos) << read.body;
    // The set is for another name and still fails, because the existing file has to be readable
    // before an entry can be added to it.
    const HttpReply write = set(std::string(R"({"name":"pagespeed","value":")") + kValue + "\"}");
    EXPECT_EQ(write.status, 500);
    for (const HttpReply* reply : {&read, &write}) {
        EXPECT_EQ(reply->body.find("route-secret"), std::string::npos) << reply->body;
        EXPECT_EQ(headerOf(*reply, "Content-Type"), "text/plain; charset=utf-8");
    }

    // A configuration folder that cannot be made.
    fs::remove_all(folder());
    {
        // A regular file at the folder's path makes creating the folder fail for any user, which
        // permission bits would not do for root.
        std::ofstream(folder()) << "a file where the folder belongs";
    }
    const HttpReply blocked = set(std::string(R"({"name":"screenshot","value":")") + kValue + "\"}");
    EXPECT_EQ(blocked.status, 500);
    EXPECT_FALSE(blocked.body.empty());
    EXPECT_EQ(blocked.body.find("route-secret"), std::string::npos) << blocked.body;
    expectNoValueLogged();
}

TEST_F(KeyRoutes, ScreenshotKeyCarriesTheServiceOrigin)
{
    ASSERT_EQ(set(std::string(R"({"name":"screenshot","value":")") + kValue + "\"}").status, 200);
    // Pairs of a setting and the service origin the reply must carry. An accepted origin gets a
    // lower-case host, keeps its port and loses the closing slash. A refused setting gives an
    // empty service, while the stored key is still returned.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"https://Shots.Example:8443/", "https://shots.example:8443"},
        {"http://127.0.0.1:9", ""}, // the key would travel in the clear
        {"https://shots.example/path", ""},
        {"ftp://shots.example", ""},
    };
    for (const auto& [setting, service] : cases) {
        test::ScopedEnv env("ORVANTA_SCREENSHOT_URL", setting);
        EXPECT_EQ(get("name=screenshot").body, std::string(R"({"name":"screenshot","ok":true,"service":")") + service +
                                                   R"(","value":")" + kValue + "\"}\n")
            << setting;
    }
}

// The program object's one protector knows both files of sealed values, so a
// value sealed under a key out of reach in either keeps both stores from
// making a second key, whichever store seals next.
TEST_F(KeyRoutes, NeitherStoreMakesAKeyWhileTheOtherHoldsASealedValue)
{
    // The list is taken from the program, so adding a third file of sealed values fails here and
    // shows that the cases below need one more.
    std::vector<std::string> listed;
    for (const ConfigSealedStore& store : programSealedStores()) {
        listed.emplace_back(store.fileName);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"keys.json", "ostrik_access.json"}));

    // A value sealed under a key that is not in the sandbox has the right form but cannot be
    // opened there, just as if the key file had been lost.
    std::array<unsigned char, DataKey::kSize> lost{};
    lost.fill(0x5c);
    const std::string sealed = *DataKey(lost).seal("sealed-before");
    OstrikAccessState access;
    OstrikAccessProfile profile;
    profile.ID = "oa_1";
    profile.Host = "ftp.site.example";
    profile.Secret = sealed;
    access.Profiles.push_back(profile);
    const std::string accessText = *json::toIndented(access);

    // Puts text into file first, then lets seal send the request that makes the other store seal a
    // value of its own.
    struct Case {
        const char* name;
        const char* file;
        std::string text;
        std::function<HttpReply()> seal;
    };
    const std::vector<Case> cases = {
        {"the access file holds one, a key is set", "ostrik_access.json", accessText,
         [this] { return set(std::string(R"({"name":"pagespeed","value":")") + kValue + "\"}"); }},
        {"keys.json holds one, a profile is saved", "keys.json", "{\"contentwatch\": \"" + sealed + "\"}",
         [this] {
             return callAPI(program_, "POST", "/api/ostrik/access/save", "",
                            R"({"profile":{"kind":"ftp","host":"h.example","username":"u","secret":"route-secret"}})");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, so no key file from an earlier case can be found.
        fs::remove_all(folder());
        fs::create_directories(folder());
        std::ofstream(folder() / c.file) << c.text;
        const HttpReply reply = c.seal();
        EXPECT_EQ(reply.status, 500) << reply.body;
        EXPECT_NE(reply.body.find("cannot be reached"), std::string::npos) << reply.body;
        EXPECT_EQ(reply.body.find("route-secret"), std::string::npos) << reply.body;
        // If a new key were made here, the folder would hold values sealed under two keys with
        // only one of them at hand.
        EXPECT_FALSE(fs::exists(folder() / "data.key"));
        EXPECT_FALSE(fs::exists(folder() / "data.key.id"));
        EXPECT_EQ(readText(folder() / c.file), c.text) << "nothing stored is changed";
    }
    expectNoValueLogged();
}

} // namespace
} // namespace orv
