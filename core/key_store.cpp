/*
 * Reads and rewrites a small JSON file of named secrets, whose values are sealed by a protector
 * that learns of the file when a KeyStore is built. Reading and changing start alike: check the
 * name against a fixed list, take the process-wide lock, load the file into a map. A read then
 * unseals one entry; a change edits the map, seals what must be sealed and saves the map whole. A
 * failure before the save leaves the file untouched.
 */
#include "core/key_store.h"

#include "core/atomic_file.h"
#include "core/config_dir.h"
#include "core/file_read.h"
#include "core/json.h"
#include "core/text.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace orv {

namespace {

using Entries = std::map<std::string, std::string>; // name -> stored (sealed) value

// Serialises every read-change-write of a key store in the process.
std::mutex& storeLock()
{
    // One mutex serves every KeyStore object, whatever its file, since two objects may name the
    // same one. It is not recursive, so the load and save helpers must not take it.
    static std::mutex mutex;
    return mutex;
}

// A missing or blank file gives an empty map, but a damaged one is an error: treating it as empty
// would let the next set() overwrite the keys it holds.
Result<Entries> loadEntries(const std::filesystem::path& file)
{
    Result<std::optional<std::string>> bytes = readFileIfExists(file);
    if (!bytes) {
        return bytes.error();
    }
    Entries entries;
    if (!bytes->has_value() || trimSpace(**bytes).empty()) {
        return entries;
    }
    if (Status decoded = json::decodeStrict(**bytes, entries); !decoded) {
        return decoded.error().wrap(file.string() + ": damaged key store");
    }
    return entries;
}

Status saveEntries(const std::filesystem::path& file, const Entries& entries)
{
    if (Status folder = createConfigFolder(file.parent_path()); !folder) {
        return folder;
    }
    Result<std::string> text = json::toIndented(entries);
    if (!text) {
        return text.error();
    }
    return writeFileAtomic(file, *text, 0600);
}

} // namespace

bool isStoredKeyName(std::string_view name)
{
    return std::find(kStoredKeyNames.begin(), kStoredKeyNames.end(), name) != kStoredKeyNames.end();
}

Result<bool> keyStoreHoldsSealedValue(std::string_view text)
{
    Entries entries;
    if (trimSpace(text).empty()) {
        return false;
    }
    if (Status decoded = json::decodeStrict(text, entries); !decoded) {
        return decoded.error().wrap("damaged key store");
    }
    return std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return isSealedSecret(entry.second); });
}

KeyStore::KeyStore(std::filesystem::path file, SecretProtector protector)
    : file_(std::move(file)), protector_(std::move(protector))
{
    // Uses file_ and not the parameter, which has been moved from by now.
    protector_.addStore({file_, keyStoreHoldsSealedValue});
}

Result<std::string> KeyStore::get(std::string_view name) const
{
    if (!isStoredKeyName(name)) {
        return makeError(std::string(kUnknownKeyError));
    }
    std::lock_guard lock(storeLock());
    Result<Entries> entries = loadEntries(file_);
    if (!entries) {
        return entries.error();
    }
    const auto found = entries->find(std::string(name));
    if (found == entries->end() || found->second.empty()) {
        return std::string();
    }
    // An error is a failure of the protector and goes up; an empty optional becomes "", the same
    // answer as for a name with nothing stored.
    Result<std::optional<std::string>> clear = protector_.unseal(found->second);
    if (!clear) {
        return clear.error();
    }
    return clear->value_or(std::string());
}

Status KeyStore::set(std::string_view name, std::string_view value) const
{
    if (!isStoredKeyName(name)) {
        return makeError(std::string(kUnknownKeyError));
    }
    const std::string_view trimmed = trimSpace(value);
    std::lock_guard lock(storeLock());
    Result<Entries> entries = loadEntries(file_);
    if (!entries) {
        return entries.error();
    }
    // Fetched at the first seal and kept for the rest of the call, so removing a name asks for no
    // key unless another value of ours is still in the clear.
    std::optional<DataKey> key;
    const auto seal = [&](std::string_view clear) -> Result<std::string> {
        if (!key) {
            Result<DataKey> made = protector_.keyForSealing();
            if (!made) {
                return made.error();
            }
            key.emplace(std::move(*made));
        }
        return key->seal(clear);
    };
    if (trimmed.empty()) {
        if (entries->erase(std::string(name)) == 0) {
            return ok(); // nothing stored under the name: the file stays as it is
        }
    }
    else {
        // Sealed whatever it looks like: a typed value may well begin with "v1:".
        Result<std::string> sealed = seal(trimmed);
        if (!sealed) {
            return sealed.error();
        }
        (*entries)[std::string(name)] = std::move(*sealed);
    }
    // Any of ours left in the clear by an older file goes out sealed too; what
    // the file already holds in sealed form stays as it is.
    for (auto& [entryName, stored] : *entries) {
        if (entryName == name || !isStoredKeyName(entryName) || stored.empty() || isSealedSecret(stored)) {
            continue;
        }
        Result<std::string> sealed = seal(stored);
        // Returning here drops the whole change: the edits so far are in the map alone.
        if (!sealed) {
            return sealed.error();
        }
        stored = std::move(*sealed);
    }
    return saveEntries(file_, *entries);
}

KeyStore configKeyStore(SecretProtector protector)
{
    return KeyStore(wrenletConfigDir() / kKeyStoreFileName, std::move(protector));
}

} // namespace orv
