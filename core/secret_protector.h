#pragma once

// Secrets at rest: API keys, passwords, private keys and passphrases are stored
// only sealed, each under a 256-bit data key with AES-256-GCM, as
// "v1:" + Base64(nonce (12 bytes) | ciphertext | tag (16 bytes)).
//
// A data key lives in an item of the user's Secret Service
// (platform/secret_service.h) or in the file "data.key" (mode 0600) in the
// configuration folder. The keyring can come and go between sessions (another
// desktop, ssh -X, a broken bus), so the program may meet a key in either place
// or in both:
// - Unsealing tries every key it can reach, so a value sealed under either is read.
// - New values are sealed under the Secret Service's key when it holds one, else
//   under the file's.
// - The first key made also writes "data.key.id" beside it: the key's identifier
//   (a one-way digest, never the key) and where the key was put. While that
//   marker names a key that cannot be reached, no new key is made and sealing
//   fails with a text that says why, so a session without the keyring never
//   starts a second set of secrets. An installation from before the marker gets
//   it the first time a value is sealed.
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
    // the Secret Service, or nullptr for the file form alone.
    SecretProtector(std::filesystem::path keyFile, std::shared_ptr<platform::SecretService> service);

    // The key to seal with: the Secret Service's, else the file's, else a new
    // one (in the Secret Service when it runs and answers, in the key file when
    // none runs). Fails, making nothing, while the marker names a key that
    // cannot be reached.
    Result<DataKey> keyForSealing();
    // Every key that can be reached; empty when none exists (then no stored value
    // can be unsealed, and none is made).
    Result<DataKeys> keysForUnsealing();

    // One value at a time, for callers with a single secret.
    Result<std::string> seal(std::string_view clear);
    // Nothing when the value cannot be unsealed here (sealed under a key out of
    // reach). A value in the clear comes back as it is.
    Result<std::optional<std::string>> unseal(std::string_view stored);

private:
    std::filesystem::path keyFile_;
    std::shared_ptr<platform::SecretService> service_;
};

// The protector of the configuration folder as it is now: "data.key" in
// wrenletConfigDir(), with the session's Secret Service unless
// ORVANTA_SECRET_STORE is "file". Cheap; make one per operation.
SecretProtector systemSecretProtector();

} // namespace orv
