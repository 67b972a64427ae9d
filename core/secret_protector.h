#pragma once

// Secrets at rest: API keys, passwords, private keys and passphrases are stored
// only sealed, each under one 256-bit data key with AES-256-GCM, as
// "v1:" + Base64(nonce (12 bytes) | ciphertext | tag (16 bytes)).
//
// The data key lives in exactly one place: an item of the user's Secret Service
// when one runs (platform/secret_service.h), else the file "data.key" (mode 0600)
// in the configuration folder. Before a key is made both places are asked; a key
// found in either is used, and a new key is made only when both answer "none", so
// a second key never splits the sealed values. A locked Secret Service is never
// unlocked from here: without "data.key" the operation fails and nothing is made.
// ORVANTA_SECRET_STORE=file leaves the Secret Service out.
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

namespace orv {

inline constexpr std::string_view kSealedPrefix = "v1:";
inline constexpr std::string_view kDataKeyFileName = "data.key";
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

private:
    std::array<unsigned char, kSize> bytes_;
};

class SecretProtector {
public:
    // `keyFile` is the path of "data.key"; `service` the Secret Service, or nullptr
    // for the file form alone.
    SecretProtector(std::filesystem::path keyFile, std::shared_ptr<platform::SecretService> service);

    // The key to seal with: the one found, else a new one, stored in the Secret
    // Service when it runs and in the key file when it does not.
    Result<DataKey> keyForSealing();
    // The key to unseal with, or nothing when neither place holds one (then no
    // stored value can be unsealed, and none is made).
    Result<std::optional<DataKey>> keyForUnsealing();

    // One value at a time, for callers with a single secret.
    Result<std::string> seal(std::string_view clear);
    // Nothing when the value cannot be unsealed here (sealed under another key).
    // A value in the clear comes back as it is.
    Result<std::optional<std::string>> unseal(std::string_view stored);

private:
    Result<std::optional<DataKey>> findKey();

    std::filesystem::path keyFile_;
    std::shared_ptr<platform::SecretService> service_;
};

// The protector of the configuration folder as it is now: "data.key" in
// wrenletConfigDir(), with the session's Secret Service unless
// ORVANTA_SECRET_STORE is "file". Cheap; make one per operation.
SecretProtector systemSecretProtector();

} // namespace orv
