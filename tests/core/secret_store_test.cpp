#include "core/base64.h"
#include "core/json.h"
#include "core/key_store.h"
#include "core/secret_protector.h"

#include "tests/support/fake_secret_service.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

// A value with the characters the JSON writer escapes, so that both its raw and
// its escaped form can be looked for.
constexpr std::string_view kValue = "AIza<&\"key\">-0123456789";

unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void writeText(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string escaped(std::string_view value)
{
    std::string out;
    json::appendQuoted(out, value);
    return out.substr(1, out.size() - 2);
}

void expectNoValueIn(const fs::path& file, std::string_view value)
{
    const std::string text = test::readFile(file);
    EXPECT_EQ(text.find(value), std::string::npos) << file;
    EXPECT_EQ(text.find(escaped(value)), std::string::npos) << file;
}

std::map<std::string, std::string> storedEntries(const fs::path& file)
{
    std::map<std::string, std::string> entries;
    EXPECT_TRUE(json::decodeStrict(test::readFile(file), entries)) << file;
    return entries;
}

DataKey keyOf(unsigned char fill)
{
    std::array<unsigned char, DataKey::kSize> bytes{};
    bytes.fill(fill);
    return DataKey(bytes);
}

TEST(DataKey, SealsInTheStoredFormAndUnsealsOnlyWithItsKey)
{
    const DataKey key = keyOf(7);
    Result<std::string> sealed = key.seal(kValue);
    ASSERT_TRUE(sealed) << sealed.error().message;
    ASSERT_TRUE(isSealedSecret(*sealed));
    const Result<std::string> packed = decodeBase64(std::string_view(*sealed).substr(3));
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->size(), 12 + kValue.size() + 16); // nonce, ciphertext, tag
    EXPECT_EQ(key.unseal(*sealed), std::string(kValue));

    Result<std::string> again = key.seal(kValue);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *sealed) << "every seal draws its own nonce";
    EXPECT_EQ(keyOf(8).unseal(*sealed), std::nullopt);

    std::string tampered = *sealed;
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    for (const std::string& bad :
         {tampered, std::string("v1:"), std::string("v1:AAAA"), std::string("v1:%%%%"), std::string(kValue)}) {
        EXPECT_EQ(key.unseal(bad), std::nullopt) << bad;
    }
    Result<std::string> empty = key.seal("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(key.unseal(*empty), std::string());
}

class KeyStoreTest : public ::testing::Test {
protected:
    fs::path folder() const { return sandbox_ / "Orvanta"; }
    fs::path keysFile() const { return folder() / "keys.json"; }
    fs::path dataKeyFile() const { return folder() / "data.key"; }

    KeyStore fileStore(const fs::path& dir) const
    {
        return KeyStore(dir / "keys.json", SecretProtector(dir / "data.key", nullptr));
    }
    KeyStore fileStore() const { return fileStore(folder()); }
    KeyStore serviceStore() const { return KeyStore(keysFile(), SecretProtector(dataKeyFile(), service_)); }

    test::SandboxDir sandbox_;
    std::shared_ptr<test::FakeSecretService> service_ = std::make_shared<test::FakeSecretService>();
};

TEST_F(KeyStoreTest, SetGetAndRemoveKeepOnlySealedValuesInPrivateFiles)
{
    KeyStore store = fileStore();
    ASSERT_TRUE(store.set("pagespeed", "  " + std::string(kValue) + " \n"));
    ASSERT_TRUE(store.set("contentwatch", "cw-key"));
    EXPECT_EQ(*store.get("pagespeed"), kValue);
    EXPECT_EQ(*store.get("contentwatch"), "cw-key");
    EXPECT_EQ(*store.get("screenshot"), "");

    EXPECT_EQ(modeOf(keysFile()), 0600u);
    EXPECT_EQ(modeOf(dataKeyFile()), 0600u);
    expectNoValueIn(keysFile(), kValue);
    expectNoValueIn(dataKeyFile(), kValue);
    const auto stored = storedEntries(keysFile());
    EXPECT_TRUE(isSealedSecret(stored.at("pagespeed")));
    EXPECT_TRUE(isSealedSecret(stored.at("contentwatch")));

    ASSERT_TRUE(store.set("pagespeed", " \t "));
    EXPECT_EQ(*store.get("pagespeed"), "");
    EXPECT_EQ(*store.get("contentwatch"), "cw-key");
    EXPECT_EQ(storedEntries(keysFile()).count("pagespeed"), 0u);
}

TEST_F(KeyStoreTest, UnknownNamesAreRefusedAndWriteNothing)
{
    KeyStore store = fileStore();
    for (std::string_view name : {"github", "", "PageSpeed"}) {
        Result<std::string> got = store.get(name);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "unknown key");
        Status set = store.set(name, "x");
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().message, "unknown key");
    }
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(KeyStoreTest, ValueSealedUnderAnotherKeyReadsAbsentAndSurvivesOtherSets)
{
    const fs::path elsewhere = sandbox_ / "elsewhere";
    ASSERT_TRUE(fileStore(elsewhere).set("pagespeed", kValue));
    fs::create_directories(folder());
    fs::copy_file(elsewhere / "keys.json", keysFile());
    const auto before = storedEntries(keysFile());

    KeyStore store = fileStore();
    EXPECT_EQ(*store.get("pagespeed"), "");
    ASSERT_TRUE(store.set("contentwatch", "cw-key"));
    EXPECT_EQ(storedEntries(keysFile()).at("pagespeed"), before.at("pagespeed")) << "kept byte for byte";
    EXPECT_EQ(*store.get("contentwatch"), "cw-key");
    EXPECT_EQ(*store.get("pagespeed"), "");

    ASSERT_TRUE(store.set("pagespeed", "new-key"));
    EXPECT_EQ(*store.get("pagespeed"), "new-key");
}

TEST_F(KeyStoreTest, ClearValueIsUsedAndSealedAtTheNextSave)
{
    const std::string legacy = R"({"pagespeed": "plain-key", "future": "left alone"})";
    writeText(keysFile(), legacy);
    KeyStore store = fileStore();
    EXPECT_EQ(*store.get("pagespeed"), "plain-key");
    EXPECT_EQ(test::readFile(keysFile()), legacy) << "a read writes nothing";

    ASSERT_TRUE(store.set("screenshot", "ss-key"));
    expectNoValueIn(keysFile(), "plain-key");
    const auto stored = storedEntries(keysFile());
    EXPECT_TRUE(isSealedSecret(stored.at("pagespeed")));
    EXPECT_EQ(stored.at("future"), "left alone");
    EXPECT_EQ(*store.get("pagespeed"), "plain-key");
    EXPECT_EQ(*store.get("screenshot"), "ss-key");
}

TEST_F(KeyStoreTest, DamagedFileFailsClearlyAndStaysAsItIs)
{
    for (const std::string damaged : {"{", "[1, 2]", R"({"pagespeed": 5})", "\"text\"", "{} {}"}) {
        writeText(keysFile(), damaged);
        KeyStore store = fileStore();
        Result<std::string> got = store.get("pagespeed");
        ASSERT_FALSE(got) << damaged;
        EXPECT_NE(got.error().message.find("damaged key store"), std::string::npos) << got.error().message;
        EXPECT_NE(got.error().message.find(keysFile().string()), std::string::npos) << got.error().message;
        Status set = store.set("pagespeed", kValue);
        ASSERT_FALSE(set) << damaged;
        EXPECT_EQ(set.error().message.find(kValue), std::string::npos);
        EXPECT_EQ(test::readFile(keysFile()), damaged);
    }
}

TEST_F(KeyStoreTest, KeyIsMadeInTheServiceOnlyWhenBothPlacesHoldNone)
{
    ASSERT_TRUE(serviceStore().set("pagespeed", kValue));
    EXPECT_EQ(service_->stores, 1);
    ASSERT_TRUE(service_->item);
    EXPECT_FALSE(fs::exists(dataKeyFile()));
    expectNoValueIn(keysFile(), kValue);

    ASSERT_TRUE(serviceStore().set("contentwatch", "cw-key"));
    EXPECT_EQ(*serviceStore().get("pagespeed"), kValue);
    EXPECT_EQ(service_->stores, 1) << "the key found is used, no second one is made";

    // Without the service's key the value cannot be read.
    EXPECT_EQ(*fileStore().get("pagespeed"), "");
}

TEST_F(KeyStoreTest, KeyInTheFileIsUsedWhileTheServiceHoldsNone)
{
    ASSERT_TRUE(fileStore().set("pagespeed", kValue));
    const std::string fileKey = test::readFile(dataKeyFile());

    EXPECT_EQ(*serviceStore().get("pagespeed"), kValue);
    ASSERT_TRUE(serviceStore().set("contentwatch", "cw-key"));
    EXPECT_EQ(service_->stores, 0);
    EXPECT_FALSE(service_->item);
    EXPECT_EQ(test::readFile(dataKeyFile()), fileKey);
    EXPECT_EQ(*fileStore().get("contentwatch"), "cw-key");
}

TEST_F(KeyStoreTest, LockedServiceWithoutKeyFileFailsAndMakesNothing)
{
    struct Case {
        const char* name;
        bool itemThere;
    };
    for (const Case& c : {Case{"locked item", true}, Case{"locked keyring, no item", false}}) {
        service_->locked = true;
        service_->stores = 0;
        if (c.itemThere) {
            service_->item = "c29tZQ==";
        }
        else {
            service_->item.reset();
        }
        Status set = serviceStore().set("pagespeed", kValue);
        ASSERT_FALSE(set) << c.name;
        EXPECT_NE(set.error().message.find("locked"), std::string::npos) << set.error().message;
        EXPECT_EQ(set.error().message.find(kValue), std::string::npos);
        EXPECT_FALSE(fs::exists(dataKeyFile())) << c.name;
        EXPECT_FALSE(fs::exists(keysFile())) << c.name;
        EXPECT_EQ(service_->item.has_value(), c.itemThere) << c.name;
    }

    // A sealed value cannot be read while the service is locked and no key file exists.
    service_->locked = false;
    service_->item.reset();
    ASSERT_TRUE(serviceStore().set("pagespeed", kValue));
    service_->locked = true;
    Result<std::string> got = serviceStore().get("pagespeed");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("locked"), std::string::npos);
}

TEST_F(KeyStoreTest, LockedServiceLeavesTheKeyFileInCharge)
{
    ASSERT_TRUE(fileStore().set("pagespeed", kValue));
    service_->locked = true;
    service_->item = "c29tZQ==";
    EXPECT_EQ(*serviceStore().get("pagespeed"), kValue);
    ASSERT_TRUE(serviceStore().set("contentwatch", "cw-key"));
    EXPECT_EQ(service_->stores, 0);
}

TEST_F(KeyStoreTest, ServiceThatDoesNotRunCountsAsAbsent)
{
    service_->running = false;
    ASSERT_TRUE(serviceStore().set("pagespeed", kValue));
    EXPECT_TRUE(fs::exists(dataKeyFile()));
    EXPECT_EQ(modeOf(dataKeyFile()), 0600u);

    service_->running = true; // back, and empty: the file's key still serves
    EXPECT_EQ(*serviceStore().get("pagespeed"), kValue);
    ASSERT_TRUE(serviceStore().set("contentwatch", "cw-key"));
    EXPECT_EQ(service_->stores, 0);
}

TEST_F(KeyStoreTest, ServiceErrorsAndDamagedKeysFailWithoutMakingAKey)
{
    service_->failure = "org.freedesktop.Secret.Error.Broken";
    Status set = serviceStore().set("pagespeed", kValue);
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().message.find("Broken"), std::string::npos);
    EXPECT_FALSE(fs::exists(dataKeyFile()));

    service_->failure.clear();
    service_->item = "not a key";
    set = serviceStore().set("pagespeed", kValue);
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().message.find("no valid data key"), std::string::npos) << set.error().message;
    EXPECT_EQ(service_->item, "not a key");

    writeText(dataKeyFile(), "c2hvcnQ=");
    set = fileStore().set("pagespeed", kValue);
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().message.find("no valid data key"), std::string::npos) << set.error().message;
    EXPECT_EQ(test::readFile(dataKeyFile()), "c2hvcnQ=") << "a damaged key is never replaced";
    EXPECT_FALSE(fs::exists(keysFile()));
}

TEST(SystemKeyStore, FileFormLivesInTheConfigurationFolder)
{
    test::SandboxDir sandbox;
    test::ScopedEnv config("XDG_CONFIG_HOME", sandbox.path().string());
    test::ScopedEnv store("ORVANTA_SECRET_STORE", "file");
    ASSERT_TRUE(systemKeyStore().set("screenshot", kValue));
    EXPECT_EQ(*systemKeyStore().get("screenshot"), kValue);
    EXPECT_EQ(modeOf(sandbox / "Orvanta" / "keys.json"), 0600u);
    EXPECT_EQ(modeOf(sandbox / "Orvanta" / "data.key"), 0600u);
    EXPECT_EQ(modeOf(sandbox / "Orvanta"), 0755u);
}

} // namespace
} // namespace orv
