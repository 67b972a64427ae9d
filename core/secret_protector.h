#pragma once

// Secrets at rest: API keys, passwords, private keys and passphrases are stored
// only sealed, each under a 256-bit data key with AES-256-GCM, as
// "v1:" + Base64(nonce (12 bytes) | ciphertext | tag (16 bytes)).
//
// A data key lives in an item of the user's Secret Service
// (platform/secret_service.h) or in the file "data.key" (mode 0600) in the
// configuration folder. The keyring can come and go between sessions (another
// desktop, ssh -X, a broken bus), so the program may meet a key in either place
// or in both, and a secret sealed in one kind of session must still read in the
// other. So there is one key in use, and "data.key.id" beside "data.key" names it
// (a one-way digest of the key, never the key, and where it was put):
// - Unsealing tries every key it can reach, so a value sealed under either is read.
// - With a marker, new values are sealed only under the key it names; while that
//   key cannot be reached nothing is sealed, and the text says why.
// - Without one (an installation from before the marker), the first key found
//   is named by it, while sealing or unsealing; with keys in both places, the
//   Secret Service's.
// - No key is made while a store holds a sealed value: that value's key is out
//   of reach, and a second key would split the secrets between two sessions. The
//   one way past it is the explicit reset for a key lost for good: the word
//   "reset" written into "data.key.id" (see kDataKeyResetWord).
// - "data.key" is never deleted or replaced here.
// A locked Secret Service is never unlocked from here. ORVANTA_SECRET_STORE=file
// leaves the Secret Service out.
//
// The file form protects only as far as the file's permissions do.
//
// No error text carries a secret or the key.

#include "core/result.h"
#include "platform/secret_service.h"

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::string_view kSealedPrefix = "v1:";
inline constexpr std::string_view kDataKeyFileName = "data.key";
inline constexpr std::string_view kDataKeyMarkerFileName = "data.key.id";
inline constexpr std::string_view kDataKeySchema = "org.orvanta.DataKey";
inline constexpr std::string_view kDataKeyLabel = "Orvanta data key";
// What the user writes into "data.key.id" to give up a key lost for good: the
// next seal uses a key it finds, or makes one, and names it there.
inline constexpr std::string_view kDataKeyResetWord = "reset";

// Whether a stored value is in sealed form; anything else is a value in the clear
// (from a file written before values were sealed).
bool isSealedSecret(std::string_view stored);

// The data key, held only as long as one store operation needs it; its bytes are
// wiped when it goes.
class DataKey {
public:
    static constexpr std::size_t kSize = 32;

    explicit DataKey(const std::array<unsigned char, kSize>& bytes) : bytes_(bytes) {}
    DataKey(const DataKey& other) = default;
    DataKey& operator=(const DataKey& other) = default;
    ~DataKey();

    // The sealed form of `clear`, under a fresh random nonce.
    Result<std::string> seal(std::string_view clear) const;
    // The clear value, or nothing when `sealed` was not sealed under this key (or
    // is no sealed form at all).
    std::optional<std::string> unseal(std::string_view sealed) const;
    // A name for the key that does not give it away (hexadecimal digits of a
    // one-way digest), the same for the same key in any place.
    std::string identifier() const;

private:
    std::array<unsigned char, kSize> bytes_;
};

// A file of values this protector seals, as it is asked before a key is made.
struct SealedStore {
    std::filesystem::path file;
    // Whether the file's text holds a value in the sealed form; an error when
    // the text cannot tell (a damaged file).
    std::function<Result<bool>(std::string_view text)> holdsSealedValue;
};

// The keys a stored value may be sealed under, as far as they can be reached now.
class DataKeys {
public:
    // The clear value under whichever key sealed it, or nothing when none of them did.
    std::optional<std::string> unseal(std::string_view sealed) const;
    bool empty() const { return keys_.empty(); }

private:
    friend class SecretProtector;
    std::vector<DataKey> keys_;
};

class SecretProtector {
public:
    // `keyFile` is the path of "data.key" (the marker sits beside it); `service`
    // the Secret Service, or nullptr for the file form alone; `stores` every file
    // of values sealed with these keys.
    SecretProtector(std::filesystem::path keyFile, std::shared_ptr<platform::SecretService> service,
                    std::vector<SealedStore> stores = {});

    // A store that uses this protector adds itself (once per file).
    void addStore(SealedStore store);

    // The operations below change nothing in the protector: one protector may
    // serve every thread at once (the making of a key is serialised inside).

    // The key to seal with: the one the marker names; without a marker the
    // Secret Service's, else the file's; else a new one (in the Secret Service
    // when it runs and answers, in the key file when none runs). Fails, making
    // nothing, while the marker names a key that cannot be reached, and while a
    // store holds a sealed value and no key is found (unless reset).
    Result<DataKey> keyForSealing() const;
    // Every key that can be reached; empty when none exists (then no stored value
    // can be unsealed, and none is made). A lone key found with no marker gets one.
    Result<DataKeys> keysForUnsealing() const;

    // One value at a time, for callers with a single secret.
    Result<std::string> seal(std::string_view clear) const;
    // Nothing when the value cannot be unsealed here (sealed under a key out of
    // reach). A value in the clear comes back as it is.
    Result<std::optional<std::string>> unseal(std::string_view stored) const;

private:
    std::filesystem::path keyFile_;
    std::shared_ptr<platform::SecretService> service_;
    std::vector<SealedStore> stores_;
};

// A file of the configuration folder that holds sealed values, by its name there.
struct ConfigSealedStore {
    std::string_view fileName;
    std::function<Result<bool>(std::string_view text)> holdsSealedValue;
};

// The protector of the configuration folder as it is when called: "data.key" in
// wrenletConfigDir(), with the session's Secret Service unless
// ORVANTA_SECRET_STORE is "file", guarding `stores`. The rule that no key is made
// while a store holds a sealed value knows only the files listed here, so the
// list is every file of that folder with values sealed under these keys: the
// program's start makes the one protector with it (app/) and hands that to each
// store.
SecretProtector systemSecretProtector(const std::vector<ConfigSealedStore>& stores);

} // namespace orv
