/*
 * Drives the key store inside the test process, with a fake Secret Service and a temporary folder,
 * to check which data key seals a value, where a new key is made and what a failure leaves behind.
 * Many steps build a new store over the same paths, so what carries over is keys.json, data.key,
 * the marker data.key.id and the fake's item. A test sets the fake's state before a call and then
 * compares error texts, file contents and the fake's count of stores. KeyringSeries works out the
 * expected key by itself and checks the store against it while the keyring comes and goes.
 */
#include "core/base64.h"
#include "core/json.h"
#include "core/key_store.h"
#include "core/secret_protector.h"
#include "core/text.h"

#include "tests/support/fake_secret_service.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

// A value with the characters the JSON writer escapes, so that both its raw and
// its escaped form can be looked for.
constexpr std::string_view kValue = "AIza<&\"key\">-0123456789";

// The mask drops the file type and keeps the permission bits with the set-id and sticky bits: a
// regular file's 0100600 becomes 0600. If stat fails, the zeroed struct gives 0 and the test is
// already marked as failed.
unsigned modeOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Replaces what the file held. The stream is a temporary, so it is flushed and closed by the end
// of the statement, and a store that reads the file next sees the whole text.
void writeText(const fs::path& path, std::string_view text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The value as it would stand inside a JSON string, without the quotes around it: a"b becomes
// a\"b. A search for the raw text alone would miss a value written in clear but escaped.
std::string escaped(std::string_view value)
{
    std::string out;
    json::appendQuoted(out, value);
    return out.substr(1, out.size() - 2);
}

// The value must not be empty, since an empty text is found at position 0 of any file and the
// check would fail.
void expectNoValueIn(const fs::path& file, std::string_view value)
{
    const std::string text = test::readFile(file);
    EXPECT_EQ(text.find(value), std::string::npos) << file;
    EXPECT_EQ(text.find(escaped(value)), std::string::npos) << file;
}

// A file that does not decode marks the test as failed but still returns a map. A later at() for a
// missing name throws, which also fails the test.
std::map<std::string, std::string> storedEntries(const fs::path& file)
{
    std::map<std::string, std::string> entries;
    EXPECT_TRUE(json::decodeStrict(test::readFile(file), entries)) << file;
    return entries;
}

// The same fill gives the same key and another fill a different one, so a test can have a right
// and a wrong key without drawing random bytes.
DataKey keyOf(unsigned char fill)
{
    std::array<unsigned char, DataKey::kSize> bytes{};
    bytes.fill(fill);
    return DataKey(bytes);
}

// The key a text of the keyring's item or of "data.key" holds.
DataKey storedKey(std::string_view text)
{
    const Result<std::string> bytes = decodeBase64(trimSpace(text));
    std::array<unsigned char, DataKey::kSize> raw{};
    EXPECT_TRUE(bytes && bytes->size() == raw.size()) << text;
    // The bounds keep a damaged text from being read past its end. The key is then partly or
    // wholly zero, but the expectation above has already failed the test.
    for (std::size_t i = 0; bytes && i < raw.size() && i < bytes->size(); ++i) {
        raw[i] = static_cast<unsigned char>((*bytes)[i]);
    }
    return DataKey(raw);
}

// The marker holds the key's identifier, a space and the place of the key, as in "<id> file". Only
// the first word is compared with a key's identifier.
std::string markerID(const fs::path& marker)
{
    const std::string text = test::readFile(marker);
    return text.substr(0, text.find(' '));
}

TEST(DataKey, SealsInTheStoredFormAndUnsealsOnlyWithItsKey)
{
    const DataKey key = keyOf(7);
    Result<std::string> sealed = key.seal(kValue);
    ASSERT_TRUE(sealed) << sealed.error().message;
    ASSERT_TRUE(isSealedSecret(*sealed));
    // Skips the three characters of the "v1:" prefix; the rest is Base64.
    const Result<std::string> packed = decodeBase64(std::string_view(*sealed).substr(3));
    ASSERT_TRUE(packed);
    // kValue has 23 characters, so the packed form is 12 + 23 + 16 = 51 bytes.
    EXPECT_EQ(packed->size(), 12 + kValue.size() + 16); // nonce, ciphertext, tag
    EXPECT_EQ(key.unseal(*sealed), std::string(kValue));

    Result<std::string> again = key.seal(kValue);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *sealed) << "every seal draws its own nonce";
    EXPECT_EQ(keyOf(8).unseal(*sealed), std::nullopt);

    std::string tampered = *sealed;
    // Index 10 is the eighth Base64 character after the prefix and falls within the nonce. The
    // swapped letter keeps the text valid Base64 of the same length, so it is the authentication
    // that has to reject it, not the decoder.
    tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
    // Besides the altered text, these are a prefix with nothing after it, three bytes where nonce
    // and tag alone need 28, characters outside Base64, and a text without the prefix.
    for (const std::string& bad :
         {tampered, std::string("v1:"), std::string("v1:AAAA"), std::string("v1:%%%%"), std::string(kValue)}) {
        EXPECT_EQ(key.unseal(bad), std::nullopt) << bad;
    }
    // An empty value can be sealed too. It comes back as an empty string, which differs from the
    // nullopt of a failed unseal.
    Result<std::string> empty = key.seal("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(key.unseal(*empty), std::string());
}

// Both kinds of store work on the same folder, so a test can write through one and read through
// the other. A file store gets no service at all and behaves like a session that has only
// data.key. A service store takes the pointer held in service_ when it is built, so a test that
// replaces service_ has to build its stores afterwards.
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
    // The spaces and the line end around the value are trimmed before sealing, as the read below
    // shows by comparing with the bare value.
    ASSERT_TRUE(store.set("pagespeed", "  " + std::string(kValue) + " \n"));
    ASSERT_TRUE(store.set("contentwatch", "cw-key"));
    EXPECT_EQ(*store.get("pagespeed"), kValue);
    EXPECT_EQ(*store.get("contentwatch"), "cw-key");
    // A known name that was never set reads as an empty value, not as an error; errors are for
    // unknown names and for stores that cannot be read.
    EXPECT_EQ(*store.get("screenshot"), "");

    EXPECT_EQ(modeOf(keysFile()), 0600u);
    EXPECT_EQ(modeOf(dataKeyFile()), 0600u);
    expectNoValueIn(keysFile(), kValue);
    expectNoValueIn(dataKeyFile(), kValue);
    const auto stored = storedEntries(keysFile());
    EXPECT_TRUE(isSealedSecret(stored.at("pagespeed")));
    EXPECT_TRUE(isSealedSecret(stored.at("contentwatch")));

    // Only white space is left of this value, so trimming makes it empty, and setting an empty
    // value removes the entry. The other entry has to survive the rewrite of the file.
    ASSERT_TRUE(store.set("pagespeed", " \t "));
    EXPECT_EQ(*store.get("pagespeed"), "");
    EXPECT_EQ(*store.get("contentwatch"), "cw-key");
    EXPECT_EQ(storedEntries(keysFile()).count("pagespeed"), 0u);
}

TEST_F(KeyStoreTest, UnknownNamesAreRefusedAndWriteNothing)
{
    KeyStore store = fileStore();
    // Names are matched exactly, case included, so "PageSpeed" is as unknown as "github". The
    // folder must not even exist afterwards: the name is checked before anything is written.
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
    // The set in this folder comes before the copy because it makes this folder's data.key.
    // Without a key here, the copied sealed value would make the store refuse to make one, and the
    // sets below would fail.
    ASSERT_TRUE(fileStore(elsewhere).set("pagespeed", kValue));
    ASSERT_TRUE(fileStore().set("contentwatch", "first")); // this folder's own key
    fs::copy_file(elsewhere / "keys.json", keysFile(), fs::copy_options::overwrite_existing);
    const auto before = storedEntries(keysFile());

    KeyStore store = fileStore();
    EXPECT_EQ(*store.get("pagespeed"), "");
    ASSERT_TRUE(store.set("contentwatch", "cw-key"));
    EXPECT_EQ(storedEntries(keysFile()).at("pagespeed"), before.at("pagespeed")) << "kept byte for byte";
    EXPECT_EQ(*store.get("contentwatch"), "cw-key");
    EXPECT_EQ(*store.get("pagespeed"), "");

    // Setting the unreadable name itself is allowed: the new value replaces the one that could not
    // be opened.
    ASSERT_TRUE(store.set("pagespeed", "new-key"));
    EXPECT_EQ(*store.get("pagespeed"), "new-key");
}

TEST_F(KeyStoreTest, ClearValueIsUsedAndSealedAtTheNextSave)
{
    // One known name with a value in clear, and one name the store does not know. The next save
    // seals the first and has to carry the second over untouched, even though the save is for a
    // third name.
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
    // An unfinished object, a list, a value that is not a string, a bare string, and two objects
    // in one file. None may be taken for an empty store, because the next set would then overwrite
    // whatever can still be rescued by hand.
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
    // Each call builds a new store, as each start of the program would, so the second set has to
    // find the key through the service and cannot have it in memory. One store call in total shows
    // that it did.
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
    // The key in the file was there first and has already sealed a value. A second key in the
    // service would split the values between two keys, and a session without the service could
    // read only some of them.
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
        // The fake is shared by the cases, so each one sets the lock, the count and the item
        // again. A locked keyring without an item has to fail too: the store must not take it for
        // an empty one and make a key elsewhere.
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
    // A locked keyring makes the read an error with a reason, not an empty value: the key may well
    // be there, and the user can unlock it.
    service_->locked = true;
    Result<std::string> got = serviceStore().get("pagespeed");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("locked"), std::string::npos);
}

TEST_F(KeyStoreTest, LockedServiceLeavesTheKeyFileInCharge)
{
    // The file's key and the value sealed under it exist before the keyring is locked. As that key
    // is within reach, the lock must stop neither reading nor sealing.
    ASSERT_TRUE(fileStore().set("pagespeed", kValue));
    service_->locked = true;
    service_->item = "c29tZQ==";
    EXPECT_EQ(*serviceStore().get("pagespeed"), kValue);
    ASSERT_TRUE(serviceStore().set("contentwatch", "cw-key"));
    EXPECT_EQ(service_->stores, 0);
}

TEST_F(KeyStoreTest, ServiceThatDoesNotRunCountsAsAbsent)
{
    // A service that is not running differs from a locked one: with nothing stored yet, the key is
    // made in data.key and the set succeeds.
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
    // A service error is passed on and is not read as "no key here", which would lead to a new key
    // in the file while the service may hold one.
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
    // The store without the service is used here because the fake still holds its bad item, which
    // gives the same error text and would hide whether the file was checked.
    set = fileStore().set("pagespeed", kValue);
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().message.find("no valid data key"), std::string::npos) << set.error().message;
    EXPECT_EQ(test::readFile(dataKeyFile()), "c2hvcnQ=") << "a damaged key is never replaced";
    EXPECT_FALSE(fs::exists(keysFile()));
}

TEST_F(KeyStoreTest, ValueThatLooksSealedIsSealedLikeAnyOther)
{
    for (const bool withService : {false, true}) {
        SCOPED_TRACE(withService ? "Secret Service" : "key file");
        // The folder and the fake are renewed before the store is built, since the store keeps the
        // service it was given. Otherwise the second round would start with the first one's key.
        fs::remove_all(folder());
        service_ = std::make_shared<test::FakeSecretService>();
        KeyStore store = withService ? serviceStore() : fileStore();
        ASSERT_TRUE(store.set("pagespeed", "v1:abcdef"));
        ASSERT_TRUE(store.set("contentwatch", " v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA "));
        EXPECT_EQ(*store.get("pagespeed"), "v1:abcdef");
        EXPECT_EQ(*store.get("contentwatch"), "v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        expectNoValueIn(keysFile(), "abcdef");
        expectNoValueIn(keysFile(), "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
        for (const auto& [name, stored] : storedEntries(keysFile())) {
            EXPECT_TRUE(isSealedSecret(stored)) << name;
            // A value stored as it came would be 9 characters long, and one with just another
            // prefix in front 12. The really sealed one is 12 + 9 + 16 = 37 bytes, that is 52
            // Base64 characters and the prefix, 55 in all.
            EXPECT_GT(stored.size(), std::string_view("v1:abcdef").size() + 3) << name << ": " << stored;
        }
    }

    // What an older file already holds in the sealed form stays as it is, and
    // its key is not replaced by a new one unless the user says it is lost.
    fs::remove_all(folder());
    writeText(keysFile(), R"({"screenshot": "v1:notours"})");
    KeyStore store = fileStore();
    EXPECT_EQ(*store.get("screenshot"), "");
    Status set = store.set("pagespeed", "v1:abcdef");
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().message.find(keysFile().string() + " holds values sealed under a key"), std::string::npos)
        << set.error().message;
    EXPECT_FALSE(fs::exists(dataKeyFile()));
    // The word "reset" in place of an identifier lets the store make a new key although a sealed
    // value is present. That value stays in the file as it was and remains unreadable.
    writeText(folder() / "data.key.id", "reset\n");
    ASSERT_TRUE(store.set("pagespeed", "v1:abcdef"));
    EXPECT_EQ(storedEntries(keysFile()).at("screenshot"), "v1:notours");
    EXPECT_EQ(*store.get("pagespeed"), "v1:abcdef");
}

// The keyring as the program meets it at one start: running and open, not
// running (another desktop, ssh -X, a broken bus), or running and locked.
enum class Keyring { Present, Absent, Locked };

constexpr std::array<Keyring, 3> kKeyrings = {Keyring::Present, Keyring::Absent, Keyring::Locked};

std::string nameOf(Keyring keyring)
{
    switch (keyring) {
    case Keyring::Present:
        return "present";
    case Keyring::Absent:
        return "absent";
    case Keyring::Locked:
        return "locked";
    }
    return "?";
}

// Keeps a missing file apart from an empty one, so that comparing two snapshots also shows a file
// that was created or deleted.
std::optional<std::string> textIfExists(const fs::path& file)
{
    return fs::exists(file) ? std::optional<std::string>(test::readFile(file)) : std::nullopt;
}

DataKey keyFromText(std::string_view text)
{
    const Result<std::string> bytes = decodeBase64(text);
    EXPECT_TRUE(bytes && bytes->size() == DataKey::kSize) << text;
    std::array<unsigned char, DataKey::kSize> raw{};
    for (std::size_t i = 0; bytes && i < raw.size() && i < bytes->size(); ++i) {
        raw[i] = static_cast<unsigned char>((*bytes)[i]);
    }
    return DataKey(raw);
}

// One run of the program's key store through a series of starts, each with the
// keyring in one state. Every value set is remembered with the key that sealed
// it, told apart by the key's text in the place that holds it, which the store
// never changes.
class KeyringSeries {
public:
    explicit KeyringSeries(fs::path folder) : folder_(std::move(folder)) {}

    fs::path keysFile() const { return folder_ / "keys.json"; }
    fs::path dataKeyFile() const { return folder_ / "data.key"; }
    fs::path markerFile() const { return folder_ / "data.key.id"; }
    test::FakeSecretService& service() { return *service_; }

    void start(Keyring keyring)
    {
        // Locked means running as well: the two flags together make the three states. The fake's
        // item is left alone, so a key put there earlier is back once the keyring is present
        // again.
        service_->running = keyring != Keyring::Absent;
        service_->locked = keyring == Keyring::Locked;
        keyring_ = keyring;
    }

    // Sets a value and checks the outcome against the rules: sealed under the
    // key the marker names, or without a marker under the keyring's key when it
    // holds one, else the file's; a new key only when none exists, no marker
    // names one and no stored value is sealed; otherwise a failure that leaves
    // everything as it was.
    void set(Keyring keyring, const std::string& name, const std::string& value)
    {
        SCOPED_TRACE("set " + name + " with the keyring " + nameOf(keyring));
        start(keyring);
        const Places before = places();
        // The snapshot sees the fake's item in every state, but the store can use it only with the
        // keyring present. In the other two states the rules must be applied as if it were not
        // there.
        const std::optional<std::string> serviceKey =
            keyring == Keyring::Present ? before.item : std::optional<std::string>();
        const std::optional<std::string> markerID =
            before.marker ? std::optional<std::string>(firstWord(*before.marker)) : std::nullopt;
        // Without a marker any key that exists may be used; with one, only the key whose
        // identifier it holds.
        const auto named = [&](const std::optional<std::string>& key) {
            return key && (!markerID || *markerID == keyFromText(*key).identifier());
        };
        // The keyring is asked first, and the file only if that gave nothing. With a key in each
        // place and no marker the keyring's key seals; if the marker names the file's key, the
        // first test fails and the second picks the file.
        std::optional<std::string> sealedBy = named(serviceKey) ? serviceKey : std::nullopt;
        if (!sealedBy && named(before.dataKey)) {
            sealedBy = before.dataKey;
        }
        bool anySealed = false;
        if (before.keys) {
            for (const auto& [entry, stored] : storedEntries(keysFile())) {
                anySealed |= isSealedSecret(stored);
            }
        }
        // An empty sealedBy is not enough, as a key may be there that the marker does not name.
        // After data.key was removed by hand, for example, no key is left but the marker still
        // names one, so the set has to fail. A locked keyring rules a new key out because it may
        // hold one that cannot be seen.
        const bool expectNew =
            !sealedBy && !serviceKey && !before.dataKey && !markerID && !anySealed && keyring != Keyring::Locked;

        const Status set = store().set(name, value);
        const Places after = places();
        if (before.dataKey) {
            EXPECT_EQ(after.dataKey, before.dataKey) << "data.key is never replaced or deleted";
        }
        // The comparison of the two snapshots covers keys.json, data.key, the marker and the
        // keyring's item at once, so a half-done set would show in whichever of them it touched.
        if (!sealedBy && !expectNew) {
            ASSERT_FALSE(set) << "no key may be made or used here";
            EXPECT_TRUE(set.error().message.find("locked") != std::string::npos ||
                        set.error().message.find("cannot be reached") != std::string::npos)
                << set.error().message;
            EXPECT_EQ(set.error().message.find(value), std::string::npos);
            EXPECT_TRUE(after == before) << "a failed set overwrites nothing and makes nothing";
            return;
        }
        ASSERT_TRUE(set) << set.error().message;
        if (expectNew) {
            // A new key, in the keyring when it runs, else in the file.
            const std::optional<std::string> made = keyring == Keyring::Present ? after.item : after.dataKey;
            ASSERT_TRUE(made.has_value());
            if (keyring == Keyring::Present) {
                EXPECT_FALSE(after.dataKey.has_value());
            }
            else {
                EXPECT_EQ(after.item, before.item);
            }
            sealedBy = made;
        }
        else {
            EXPECT_EQ(after.item, before.item) << "no key is made while one is in use";
        }
        ASSERT_TRUE(after.marker.has_value()) << "the key in use is named by the marker";
        EXPECT_EQ(firstWord(*after.marker), keyFromText(*sealedBy).identifier());
        EXPECT_EQ(after.marker->find(*sealedBy), std::string::npos) << "the marker never holds the key";
        const std::string stored = storedEntries(keysFile()).at(name);
        EXPECT_EQ(keyFromText(*sealedBy).unseal(stored), value) << "sealed under the key the rules choose";
        // Recorded only after a set that succeeded. After a refused one, the earlier value of the
        // name, if any, is still what readAll() expects.
        values_[name] = {value, *sealedBy};
    }

    // Every value is read back in each keyring state where its key can be
    // reached, and reads as absent (or fails) where it cannot; a read changes
    // nothing, but for the marker a lone key found gets when there is none.
    void readAll()
    {
        for (const Keyring keyring : kKeyrings) {
            SCOPED_TRACE("read with the keyring " + nameOf(keyring));
            start(keyring);
            const Places before = places();
            for (const auto& [name, expected] : values_) {
                // Each value is judged by the key that sealed it, not by the marker, so values
                // under two different keys can both be readable in one session. The file's key
                // counts in every state, the keyring's only when it is present.
                const bool reachable =
                    (keyring == Keyring::Present && before.item == expected.key) || before.dataKey == expected.key;
                Result<std::string> got = store().get(name);
                if (reachable) {
                    ASSERT_TRUE(got) << name << ": " << got.error().message;
                    EXPECT_EQ(*got, expected.value) << name;
                }
                else {
                    // The value is put into the message only when the expectation fails, and then
                    // the result does hold one, so reading it there is valid.
                    EXPECT_TRUE(!got || got->empty()) << name << " read " << *got;
                }
            }
            Places expected = before;
            const std::optional<std::string> serviceKey =
                keyring == Keyring::Present ? before.item : std::optional<std::string>();
            // The inequality is true when exactly one of the two places offers a key. With keys in
            // both and no marker, the read in the present state writes none, as it cannot tell
            // which to name. The read in the absent state that follows sees only data.key and
            // writes "<id> file".
            if (!before.marker && before.keys && !values_.empty() &&
                serviceKey.has_value() != before.dataKey.has_value()) {
                const std::string& lone = serviceKey ? *serviceKey : *before.dataKey;
                expected.marker = keyFromText(lone).identifier() + (serviceKey ? " secret-service\n" : " file\n");
            }
            EXPECT_TRUE(places() == expected) << "a read writes nothing but the marker of a lone key";
        }
    }

    // Makes the key the user removed by hand unreachable for good.
    void forgetValuesUnder(const std::string& key)
    {
        std::erase_if(values_, [&](const auto& entry) { return entry.second.key == key; });
    }

private:
    struct Places {
        std::optional<std::string> keys;
        std::optional<std::string> dataKey;
        std::optional<std::string> marker;
        std::optional<std::string> item;
        // Compares all four members, so "nothing changed" can be checked in one expression.
        bool operator==(const Places&) const = default;
    };
    struct Expected {
        std::string value;
        std::string key; // the text of the key that sealed it
    };

    static std::string firstWord(std::string_view text) { return std::string(text.substr(0, text.find(' '))); }

    Places places() const
    {
        // The item is taken straight from the fake and not through a store, so it is seen even
        // while the keyring is locked or absent.
        return {textIfExists(keysFile()), textIfExists(dataKeyFile()), textIfExists(markerFile()), service_->item};
    }
    // A new store for each call, so that no key can be remembered from an earlier keyring state.
    KeyStore store() const { return KeyStore(keysFile(), SecretProtector(dataKeyFile(), service_)); }

    fs::path folder_;
    std::shared_ptr<test::FakeSecretService> service_ = std::make_shared<test::FakeSecretService>();
    Keyring keyring_ = Keyring::Present;
    std::map<std::string, Expected> values_;
};

TEST(KeyringComesAndGoes, EveryValueIsReadWhereverItsKeyCanBeReached)
{
    struct Setup {
        const char* name;
        std::function<void(KeyringSeries&)> make;
    };
    // Seven starting points, each followed by every ordered pair of keyring states, make 7 * 3 * 3
    // = 63 runs. The setups use the checked set() too, so the starting points are held to the same
    // rules.
    const std::vector<Setup> setups = {
        {"nothing stored yet", [](KeyringSeries&) {}},
        {"key made in the keyring", [](KeyringSeries& s) { s.set(Keyring::Present, "screenshot", "ss-0"); }},
        {"key made in data.key", [](KeyringSeries& s) { s.set(Keyring::Absent, "screenshot", "ss-0"); }},
        {"keyring key from before the marker",
         [](KeyringSeries& s) {
             s.set(Keyring::Present, "screenshot", "ss-0");
             fs::remove(s.markerFile());
         }},
        {"data.key from before the marker",
         [](KeyringSeries& s) {
             s.set(Keyring::Absent, "screenshot", "ss-0");
             fs::remove(s.markerFile());
         }},
        {"keys in both places from before the marker",
         [](KeyringSeries& s) {
             s.set(Keyring::Absent, "screenshot", "ss-0");
             fs::remove(s.markerFile());
             // Puts a second, different key into the keyring by hand. The store would not make one
             // itself while data.key holds a key, so this state can only be arranged from outside.
             s.service().item = std::string(base64Encode(std::string(DataKey::kSize, '\x5a')));
         }},
        {"marker of a data.key the user removed",
         [](KeyringSeries& s) {
             s.set(Keyring::Absent, "screenshot", "ss-0");
             // The key's text has to be read before the file goes, since it is what the values
             // sealed under it are found by.
             const std::string key = test::readFile(s.dataKeyFile());
             fs::remove(s.dataKeyFile());
             s.forgetValuesUnder(key);
         }},
    };
    test::SandboxDir sandbox;
    int run = 0;
    for (const Setup& setup : setups) {
        for (const Keyring first : kKeyrings) {
            for (const Keyring second : kKeyrings) {
                SCOPED_TRACE(std::string(setup.name) + ", then the keyring " + nameOf(first) + ", then " +
                             nameOf(second));
                // A numbered folder for each run, and a new fake inside the series, so no key or
                // marker passes from one run to the next.
                KeyringSeries series(sandbox / std::to_string(++run) / "Orvanta");
                setup.make(series);
                // The reads between the sets are also part of the sequence: they can write the
                // marker for a lone key, and the next set is then bound to that key. If it lies in
                // the keyring and the next session has none, that set has to be refused.
                series.readAll();
                series.set(first, "pagespeed", "ps-1");
                series.readAll();
                series.set(second, "contentwatch", "cw-2");
                series.readAll();
                // A fatal assertion inside set() or readAll() leaves only that function. Without
                // this check the loops would go on with a series whose state is no longer known.
                if (::testing::Test::HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_F(KeyStoreTest, MarkerNamingAKeyOutOfReachSaysWhyAndMakesNoKey)
{
    ASSERT_TRUE(serviceStore().set("pagespeed", kValue)); // the key goes into the keyring
    const std::string marker = test::readFile(folder() / "data.key.id");
    // The marker may be readable by others, unlike the 0600 key files, because it holds only an
    // identifier. The next check makes sure that the key itself is not in it.
    EXPECT_EQ(modeOf(folder() / "data.key.id"), 0644u);
    EXPECT_EQ(marker.find(*service_->item), std::string::npos);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string_view says;
    };
    const std::vector<Case> cases = {
        {"keyring not running", [&] { service_->running = false; }, "this session cannot reach"},
        {"keyring locked", [&] { service_->locked = true; }, "locked"},
        {"item gone from the keyring", [&] { service_->item.reset(); }, "no longer holds it"},
    };
    // Kept aside because the last case clears the item. Each case starts from a working keyring
    // with this key and then breaks one thing.
    const std::string item = *service_->item;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service_->running = true;
        service_->locked = false;
        service_->item = item;
        c.arrange();
        const int stores = service_->stores;
        const std::string keys = test::readFile(keysFile());
        Status set = serviceStore().set("contentwatch", "cw-key");
        ASSERT_FALSE(set);
        EXPECT_NE(set.error().message.find(c.says), std::string::npos) << set.error().message;
        EXPECT_EQ(service_->stores, stores);
        EXPECT_FALSE(fs::exists(dataKeyFile()));
        EXPECT_EQ(test::readFile(keysFile()), keys);
        EXPECT_EQ(test::readFile(folder() / "data.key.id"), marker);
    }

    // Removing the marker is no way out while a value is sealed: the key may
    // only be out of this session's reach.
    service_->running = true;
    service_->locked = false;
    service_->item.reset();
    fs::remove(folder() / "data.key.id");
    const std::string keys = test::readFile(keysFile());
    // Now neither a key nor a marker is left, which looks like a new installation but for the
    // sealed value in keys.json. That value alone has to stop a new key from being made.
    Status set = serviceStore().set("contentwatch", "cw-key");
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().message.find("cannot be reached"), std::string::npos) << set.error().message;
    EXPECT_EQ(service_->stores, 1);
    EXPECT_FALSE(fs::exists(folder() / "data.key.id"));

    // The way out the text names, and what it costs.
    const std::string advice = "if that key is lost for good, write the word \"reset\" into " +
                               (folder() / "data.key.id").string() +
                               ": a new key is then made, and values sealed under the lost key can never be read again";
    EXPECT_NE(set.error().message.find(advice), std::string::npos) << set.error().message;
    writeText(folder() / "data.key.id", "reset\n");
    ASSERT_TRUE(serviceStore().set("contentwatch", "cw-key"));
    // Two stores in the whole test: the key of the first set and the one made after the reset. The
    // refused sets in between added none.
    EXPECT_EQ(service_->stores, 2);
    EXPECT_EQ(markerID(folder() / "data.key.id"), storedKey(*service_->item).identifier());
    EXPECT_EQ(*serviceStore().get("contentwatch"), "cw-key");
    // The old value was sealed under the lost key, so it reads as empty, yet its sealed text stays
    // in the file.
    EXPECT_EQ(*serviceStore().get("pagespeed"), "");
    std::map<std::string, std::string> before;
    ASSERT_TRUE(json::decodeStrict(keys, before));
    EXPECT_EQ(storedEntries(keysFile()).at("pagespeed"), before.at("pagespeed")) << "kept as it was";
}

TEST_F(KeyStoreTest, MarkerNamingTheFileKeyKeepsSealingThereWhileTheKeyringHoldsAnother)
{
    // Makes data.key and the marker that names it. The other key enters the keyring only
    // afterwards, so the marker has to outweigh the keyring, which is otherwise asked first.
    ASSERT_TRUE(fileStore().set("pagespeed", kValue));
    const std::string fileKey = test::readFile(dataKeyFile());
    const std::string marker = test::readFile(folder() / "data.key.id");
    const std::string otherKey = base64Encode(std::string(DataKey::kSize, '\x5a'));
    service_->item = otherKey;

    ASSERT_TRUE(serviceStore().set("contentwatch", "cw-key"));
    ASSERT_TRUE(serviceStore().set("screenshot", "ss-key"));
    const auto stored = storedEntries(keysFile());
    for (const char* name : {"contentwatch", "screenshot"}) {
        // Both checks are needed: the value opens with the file's key and does not open with the
        // keyring's.
        EXPECT_TRUE(storedKey(fileKey).unseal(stored.at(name))) << name << " is sealed under the key the marker names";
        EXPECT_FALSE(storedKey(otherKey).unseal(stored.at(name))) << name;
    }
    // A session without the keyring reads every value.
    EXPECT_EQ(*fileStore().get("pagespeed"), kValue);
    EXPECT_EQ(*fileStore().get("contentwatch"), "cw-key");
    EXPECT_EQ(*fileStore().get("screenshot"), "ss-key");
    EXPECT_EQ(service_->item, otherKey);
    EXPECT_EQ(service_->stores, 0);
    EXPECT_EQ(test::readFile(dataKeyFile()), fileKey);
    EXPECT_EQ(test::readFile(folder() / "data.key.id"), marker);
}

TEST_F(KeyStoreTest, InstallationFromBeforeTheMarkerKeepsItsOneKey)
{
    // A sealed value and its key in one place, no marker (as an older version
    // left them); the first seal happens in a session without the keyring.
    for (const bool inKeyring : {true, false}) {
        SCOPED_TRACE(inKeyring ? "key in the keyring" : "key in data.key");
        fs::remove_all(folder());
        service_ = std::make_shared<test::FakeSecretService>();
        // Whether the service runs during the first set decides where the key is made, so this one
        // flag arranges both kinds of installation. Removing the marker below then leaves the
        // value and its key as the only traces.
        service_->running = inKeyring;
        ASSERT_TRUE(serviceStore().set("pagespeed", kValue));
        ASSERT_EQ(service_->item.has_value(), inKeyring);
        ASSERT_EQ(fs::exists(dataKeyFile()), !inKeyring);
        const std::string key = inKeyring ? *service_->item : test::readFile(dataKeyFile());
        fs::remove(folder() / "data.key.id");

        service_->running = false;
        const std::string keys = test::readFile(keysFile());
        Status set = serviceStore().set("contentwatch", "cw-key");
        // With the key in the keyring the session sees a sealed value and no key, so it has to
        // refuse. With the key in data.key it has all it needs: the set succeeds and writes the
        // missing marker.
        if (inKeyring) {
            ASSERT_FALSE(set) << "no second key is made while a stored value is sealed";
            EXPECT_NE(set.error().message.find("cannot be reached"), std::string::npos) << set.error().message;
            EXPECT_NE(set.error().message.find("reset"), std::string::npos) << set.error().message;
            EXPECT_FALSE(fs::exists(dataKeyFile()));
            EXPECT_FALSE(fs::exists(folder() / "data.key.id"));
            EXPECT_EQ(test::readFile(keysFile()), keys);
        }
        else {
            ASSERT_TRUE(set) << set.error().message;
            EXPECT_EQ(markerID(folder() / "data.key.id"), storedKey(key).identifier());
        }

        // The lone key found while reading gets its marker.
        service_->running = true;
        // For a key in the keyring, this read is what writes the marker. For one in data.key, the
        // set above has already done so, and the read must leave it naming the same key.
        EXPECT_EQ(*serviceStore().get("pagespeed"), kValue);
        ASSERT_TRUE(fs::exists(folder() / "data.key.id"));
        EXPECT_EQ(markerID(folder() / "data.key.id"), storedKey(key).identifier());

        // From then on every value goes under that key, in either kind of session.
        ASSERT_TRUE(serviceStore().set("screenshot", "ss-key"));
        service_->running = false;
        Status away = serviceStore().set("contentwatch", "cw-key");
        // Without the keyring a new value can be sealed only if the one key lies in the file. In
        // the other case the set is refused, and no key is made in data.key to get round that.
        EXPECT_EQ(static_cast<bool>(away), !inKeyring);
        service_->running = true;
        EXPECT_EQ(service_->item.has_value(), inKeyring) << "one key in all";
        EXPECT_EQ(fs::exists(dataKeyFile()), !inKeyring) << "one key in all";
        for (const auto& [name, stored] : storedEntries(keysFile())) {
            EXPECT_TRUE(storedKey(key).unseal(stored)) << name;
        }
    }
}

TEST(SystemKeyStore, FileFormLivesInTheConfigurationFolder)
{
    test::SandboxDir sandbox;
    // Both variables are set before the store is built. They point it at the sandbox and choose
    // the file form, so the test touches neither the user's own configuration nor a running
    // keyring.
    test::ScopedEnv config("XDG_CONFIG_HOME", sandbox.path().string());
    test::ScopedEnv store("ORVANTA_SECRET_STORE", "file");
    const KeyStore keys = configKeyStore(systemSecretProtector({{kKeyStoreFileName, keyStoreHoldsSealedValue}}));
    ASSERT_TRUE(keys.set("screenshot", kValue));
    EXPECT_EQ(*keys.get("screenshot"), kValue);
    EXPECT_EQ(modeOf(sandbox / "Orvanta" / "keys.json"), 0600u);
    EXPECT_EQ(modeOf(sandbox / "Orvanta" / "data.key"), 0600u);
    // The folder itself stays open to other users for listing; the secrets are guarded by the 0600
    // mode of the two files in it.
    EXPECT_EQ(modeOf(sandbox / "Orvanta"), 0755u);
}

} // namespace
} // namespace orv
