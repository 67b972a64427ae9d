#pragma once

// The page's API keys ("pagespeed", "contentwatch", "screenshot"), kept sealed in
// "keys.json" in the configuration folder: one JSON object from name to sealed
// value, mode 0600, written whole.
//
// A value that cannot be unsealed here (sealed under another data key) reads as
// absent and is written back unchanged until the name is set again. A value in
// the clear (an older file) is used as it is and sealed at the next save. Other
// names found in the file are kept as they stand.
//
// Operations on the store run one at a time in the process, each reading the
// file, changing it and writing it under one lock. No value ever appears in an
// error text.

#include "core/result.h"
#include "core/secret_protector.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace orv {

inline constexpr std::string_view kKeyStoreFileName = "keys.json";
inline constexpr std::array<std::string_view, 3> kStoredKeyNames = {"pagespeed", "contentwatch", "screenshot"};
inline constexpr std::string_view kUnknownKeyError = "unknown key";

bool isStoredKeyName(std::string_view name);

// Whether a key store's text holds a value in the sealed form (under any name,
// ours or not); an error for a damaged file.
Result<bool> keyStoreHoldsSealedValue(std::string_view text);

class KeyStore {
public:
    // The protector learns of `file` as one of its stores. The program's own
    // store gets the program's one protector, which knows every store.
    KeyStore(std::filesystem::path file, SecretProtector protector);

    // The stored value of a known name; "" when none is stored or it cannot be
    // unsealed. Errors: kUnknownKeyError, a damaged file, a protector failure.
    Result<std::string> get(std::string_view name) const;
    // Stores the value trimmed of white space, always sealed; an empty value
    // removes the name. Every value of ours still in the clear is sealed on the way.
    Status set(std::string_view name, std::string_view value) const;

private:
    std::filesystem::path file_;
    SecretProtector protector_;
};

// The store of the configuration folder as it is now ("keys.json" in
// wrenletConfigDir()), under `protector`.
KeyStore configKeyStore(SecretProtector protector);

} // namespace orv
