#include "core/secret_protector.h"

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/config_dir.h"
#include "core/file_read.h"
#include "core/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace orv {

namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Far above any key or password; keeps the cipher's int lengths in range.
constexpr std::size_t kMaxClearSize = 1 << 24;

constexpr std::string_view kLockedError =
    "the Secret Service keyring is locked: unlock it and try again (stored secrets stay sealed)";

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Wipes a text that held key material once it is no longer needed.
class WipedText {
public:
    WipedText() = default;
    explicit WipedText(std::string text) : text_(std::move(text)) {}
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { OPENSSL_cleanse(text_.data(), text_.size()); }
    std::string& get() { return text_; }

private:
    std::string text_;
};

Result<DataKey> keyFromText(std::string_view text, std::string_view where)
{
    Result<std::string> decoded = decodeBase64(trimSpace(text));
    WipedText bytes(decoded.value_or(std::string()));
    if (decoded) {
        OPENSSL_cleanse(decoded->data(), decoded->size());
    }
    if (bytes.get().size() != DataKey::kSize) {
        return makeError(std::string(where) + " holds no valid data key");
    }
    std::array<unsigned char, DataKey::kSize> raw{};
    for (std::size_t i = 0; i < raw.size(); ++i) {
        raw[i] = static_cast<unsigned char>(bytes.get()[i]);
    }
    DataKey key(raw);
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

} // namespace

bool isSealedSecret(std::string_view stored)
{
    return stored.starts_with(kSealedPrefix);
}

DataKey::~DataKey()
{
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

Result<std::string> DataKey::seal(std::string_view clear) const
{
    if (clear.size() > kMaxClearSize) {
        return makeError("seal: the value is too long");
    }
    std::string packed(kNonceSize + clear.size() + kTagSize, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(packed.data());
    if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) {
        return makeError("seal: no random nonce");
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes_.data(), nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nonce + kNonceSize, &written,
                          reinterpret_cast<const unsigned char*>(clear.data()), static_cast<int>(clear.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), nonce + kNonceSize + written, &finalWritten) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                            nonce + kNonceSize + clear.size()) != 1) {
        return makeError("seal: the cipher failed");
    }
    std::string sealed(kSealedPrefix);
    sealed += base64Encode(packed);
    return sealed;
}

std::optional<std::string> DataKey::unseal(std::string_view sealed) const
{
    if (!isSealedSecret(sealed)) {
        return std::nullopt;
    }
    const Result<std::string> packed = decodeBase64(sealed.substr(kSealedPrefix.size()));
    if (!packed || packed->size() < kNonceSize + kTagSize || packed->size() > kNonceSize + kMaxClearSize + kTagSize) {
        return std::nullopt;
    }
    const auto* nonce = reinterpret_cast<const unsigned char*>(packed->data());
    const std::size_t cipherSize = packed->size() - kNonceSize - kTagSize;
    std::string clear(cipherSize, '\0');
    // The tag is handed over as a copy: EVP_CTRL_GCM_SET_TAG takes a non-const pointer.
    std::array<unsigned char, kTagSize> tag{};
    for (std::size_t i = 0; i < kTagSize; ++i) {
        tag[i] = nonce[kNonceSize + cipherSize + i];
    }
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes_.data(), nonce) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(clear.data()), &written, nonce + kNonceSize,
                          static_cast<int>(cipherSize)) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(clear.data()) + written, &finalWritten) !=
            1) {
        OPENSSL_cleanse(clear.data(), clear.size());
        return std::nullopt; // another key sealed it, or the text was changed
    }
    return clear;
}

std::string DataKey::identifier() const
{
    // Domain-separated, so the identifier matches no digest of the key made for
    // any other purpose; 128 bits tell keys apart and say nothing of the key.
    static constexpr std::string_view kLabel = "Orvanta data key identifier\n";
    std::string input(kLabel);
    input.append(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    std::string id = sha256Hex(input).substr(0, 32);
    OPENSSL_cleanse(input.data(), input.size());
    return id;
}

std::optional<std::string> DataKeys::unseal(std::string_view sealed) const
{
    for (const DataKey& key : keys_) {
        if (std::optional<std::string> clear = key.unseal(sealed)) {
            return clear;
        }
    }
    return std::nullopt;
}

SecretProtector::SecretProtector(std::filesystem::path keyFile, std::shared_ptr<platform::SecretService> service,
                                 std::vector<SealedStore> stores)
    : keyFile_(std::move(keyFile)), service_(std::move(service))
{
    for (SealedStore& store : stores) {
        addStore(std::move(store));
    }
}

void SecretProtector::addStore(SealedStore store)
{
    const bool known =
        std::any_of(stores_.begin(), stores_.end(), [&](const SealedStore& other) { return other.file == store.file; });
    if (!known && store.holdsSealedValue) {
        stores_.push_back(std::move(store));
    }
}

namespace {

// Where the marker says the first key was put.
constexpr std::string_view kServicePlace = "secret-service";
constexpr std::string_view kFilePlace = "file";

constexpr std::string_view kNothingStored = " (nothing was stored)";

struct KeyMarker {
    std::string id;     // empty when the file names no key we can read
    std::string place;  // kServicePlace, kFilePlace or what an unknown writer put there
    bool reset = false; // the user gave up the key it named: kDataKeyResetWord
};

// What both places hold, as far as they can be reached.
struct KeySearch {
    std::optional<DataKey> serviceKey;
    std::optional<DataKey> fileKey;
    platform::SecretState service = platform::SecretState::Absent;
};

std::filesystem::path markerPathFor(const std::filesystem::path& keyFile)
{
    return keyFile.parent_path() / kDataKeyMarkerFileName;
}

// Asks both places. A service that answers with an error and a key that does
// not decode fail the search: acting on half an answer could seal under a key
// that the next start would not find first.
Result<KeySearch> searchKeys(const std::filesystem::path& keyFile, platform::SecretService* service)
{
    KeySearch search;
    if (service != nullptr) {
        platform::SecretAnswer answer = service->lookup();
        WipedText secret(std::move(answer.secret));
        search.service = answer.state;
        if (answer.state == platform::SecretState::Failed) {
            return makeError(answer.error);
        }
        if (answer.state == platform::SecretState::Found) {
            Result<DataKey> key = keyFromText(secret.get(), "the Secret Service item \"Orvanta data key\"");
            if (!key) {
                return key.error();
            }
            search.serviceKey = std::move(*key);
        }
    }
    Result<std::optional<std::string>> file = readFileIfExists(keyFile);
    if (!file) {
        return file.error();
    }
    if (file->has_value()) {
        WipedText text(std::move(**file));
        Result<DataKey> key = keyFromText(text.get(), keyFile.string());
        if (!key) {
            return key.error();
        }
        search.fileKey = std::move(*key);
    }
    return search;
}

Result<std::optional<KeyMarker>> readMarker(const std::filesystem::path& path)
{
    Result<std::optional<std::string>> text = readFileIfExists(path);
    if (!text) {
        return text.error();
    }
    if (!text->has_value()) {
        return std::optional<KeyMarker>();
    }
    // "ID PLACE" on one line, or the reset word.
    const std::string_view line = trimSpace(**text);
    KeyMarker marker;
    if (line == kDataKeyResetWord) {
        marker.reset = true;
        return std::optional<KeyMarker>(std::move(marker));
    }
    const std::size_t space = line.find(' ');
    marker.id = std::string(line.substr(0, space));
    if (space != std::string_view::npos) {
        marker.place = std::string(trimSpace(line.substr(space + 1)));
    }
    return std::optional<KeyMarker>(std::move(marker));
}

Status writeMarker(const std::filesystem::path& path, const DataKey& key, std::string_view place)
{
    if (Status folder = createConfigFolder(path.parent_path()); !folder) {
        return folder;
    }
    std::string text = key.identifier();
    text += ' ';
    text += place;
    text += '\n';
    return writeFileAtomic(path, text, 0644);
}

// The way out of every "cannot be reached" text: the one reset, and its price.
std::string resetAdvice(const std::filesystem::path& markerPath)
{
    return std::string(kNothingStored) + "; if that key is lost for good, write the word \"" +
           std::string(kDataKeyResetWord) + "\" into " + markerPath.string() +
           ": a new key is then made, and values sealed under the lost key can never be read again";
}

constexpr std::string_view kUnreachable = "the data key the stored secrets are sealed with cannot be reached: ";

// Why the key the marker names is out of reach, and what the user can do.
Error unreachableKeyError(const KeyMarker& marker, const KeySearch& search, const std::filesystem::path& keyFile,
                          const std::filesystem::path& markerPath)
{
    std::string reason;
    if (marker.place == kServicePlace) {
        switch (search.service) {
        case platform::SecretState::Locked:
            return makeError(std::string(kLockedError));
        case platform::SecretState::Absent:
            reason = "it is in the Secret Service keyring, which this session cannot reach: start the program "
                     "where the keyring runs and try again";
            break;
        case platform::SecretState::Found:
            reason = "the Secret Service keyring holds another key";
            break;
        case platform::SecretState::None:
        case platform::SecretState::Failed:
            reason = "the Secret Service keyring no longer holds it";
            break;
        }
    }
    else if (marker.place == kFilePlace) {
        reason = search.fileKey ? keyFile.string() + " holds another key" : keyFile.string() + " is missing";
    }
    else {
        reason = markerPath.string() + " names no key this program knows";
    }
    return makeError(std::string(kUnreachable) + reason + resetAdvice(markerPath));
}

// A store holds sealed values, no marker names their key, and no key is found.
Error sealedWithoutKeyError(const std::filesystem::path& store, const KeySearch& search,
                            const std::filesystem::path& keyFile, const std::filesystem::path& markerPath)
{
    std::string reason = store.string() + " holds values sealed under a key that ";
    if (search.service == platform::SecretState::Absent) {
        reason += "is not in " + keyFile.string() +
                  ", and the Secret Service keyring, where it may be, cannot be reached from this session: start "
                  "the program where the keyring runs and try again";
    }
    else {
        reason += "neither the Secret Service keyring nor " + keyFile.string() + " holds";
    }
    return makeError(std::string(kUnreachable) + reason + resetAdvice(markerPath));
}

// The first store that holds a sealed value, or nothing.
Result<std::optional<std::filesystem::path>> storeWithSealedValue(const std::vector<SealedStore>& stores)
{
    for (const SealedStore& store : stores) {
        Result<std::optional<std::string>> text = readFileIfExists(store.file);
        if (!text) {
            return text.error();
        }
        if (!text->has_value()) {
            continue;
        }
        Result<bool> holds = store.holdsSealedValue(**text);
        if (!holds) {
            return holds.error().wrap("cannot tell whether " + store.file.string() + " holds sealed values" +
                                      std::string(kNothingStored));
        }
        if (*holds) {
            return std::optional<std::filesystem::path>(store.file);
        }
    }
    return std::optional<std::filesystem::path>();
}

// One process makes at most one key: the search and the making share this lock.
std::mutex& keyMaking()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

Result<DataKeys> SecretProtector::keysForUnsealing() const
{
    Result<KeySearch> search = searchKeys(keyFile_, service_.get());
    if (!search) {
        return search.error();
    }
    if (search->serviceKey.has_value() != search->fileKey.has_value()) {
        // A lone key of an installation from before the marker is the one in
        // use: naming it now keeps a later session without it from making
        // another. Reading goes on when the marker cannot be written; the next
        // seal writes it or says why.
        std::lock_guard lock(keyMaking());
        const std::filesystem::path markerPath = markerPathFor(keyFile_);
        Result<std::optional<KeyMarker>> marker = readMarker(markerPath);
        if (marker && (!marker->has_value() || (*marker)->reset)) {
            const bool inService = search->serviceKey.has_value();
            (void)writeMarker(markerPath, inService ? *search->serviceKey : *search->fileKey,
                              inService ? kServicePlace : kFilePlace);
        }
    }
    DataKeys keys;
    for (std::optional<DataKey>* key : {&search->serviceKey, &search->fileKey}) {
        if (key->has_value()) {
            keys.keys_.push_back(std::move(**key));
        }
    }
    if (keys.empty() && search->service == platform::SecretState::Locked) {
        return makeError(std::string(kLockedError));
    }
    return keys;
}

Result<DataKey> SecretProtector::keyForSealing() const
{
    std::lock_guard lock(keyMaking());
    Result<KeySearch> search = searchKeys(keyFile_, service_.get());
    if (!search) {
        return search.error();
    }
    const std::filesystem::path markerPath = markerPathFor(keyFile_);
    Result<std::optional<KeyMarker>> marker = readMarker(markerPath);
    if (!marker) {
        return marker.error();
    }
    const bool reset = marker->has_value() && (*marker)->reset;
    if (marker->has_value() && !reset) {
        // Only the key the marker names: sealing under another, even one at
        // hand, leaves the value unreadable in the sessions that lack it.
        const std::string& id = (*marker)->id;
        const bool inService = (*marker)->place == kServicePlace;
        std::optional<DataKey>* first = inService ? &search->serviceKey : &search->fileKey;
        std::optional<DataKey>* second = inService ? &search->fileKey : &search->serviceKey;
        for (std::optional<DataKey>* key : {first, second}) {
            if (key->has_value() && (*key)->identifier() == id) {
                return std::move(**key);
            }
        }
        return unreachableKeyError(**marker, *search, keyFile_, markerPath);
    }
    // No marker (kept from before there was one) or a reset: the key found is
    // the one in use from now on, and the marker names it.
    for (auto [key, place] : {std::pair{&search->serviceKey, kServicePlace}, std::pair{&search->fileKey, kFilePlace}}) {
        if (key->has_value()) {
            if (Status written = writeMarker(markerPath, **key, place); !written) {
                return written.error();
            }
            return std::move(**key);
        }
    }
    if (search->service == platform::SecretState::Locked) {
        return makeError(std::string(kLockedError));
    }
    if (!reset) {
        Result<std::optional<std::filesystem::path>> sealed = storeWithSealedValue(stores_);
        if (!sealed) {
            return sealed.error();
        }
        if (sealed->has_value()) {
            return sealedWithoutKeyError(**sealed, *search, keyFile_, markerPath);
        }
    }

    std::array<unsigned char, DataKey::kSize> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        return makeError("no random source for a new data key");
    }
    DataKey key(raw);
    WipedText text(base64Encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
    OPENSSL_cleanse(raw.data(), raw.size());
    std::string_view place = kFilePlace;
    if (service_ && search->service == platform::SecretState::None) {
        const platform::SecretAnswer stored = service_->store(text.get());
        switch (stored.state) {
        case platform::SecretState::Found:
            break;
        case platform::SecretState::Locked:
            return makeError(std::string(kLockedError));
        case platform::SecretState::Failed:
            return makeError(stored.error);
        case platform::SecretState::None:
        case platform::SecretState::Absent:
            return makeError("the Secret Service went away before the data key was stored");
        }
        place = kServicePlace;
    }
    else {
        if (Status folder = createConfigFolder(keyFile_.parent_path()); !folder) {
            return folder.error();
        }
        if (Status written = writeFileAtomic(keyFile_, text.get(), 0600); !written) {
            return written.error();
        }
    }
    // The key is stored before the marker names it: a marker naming a key that
    // was never stored would block sealing for good.
    if (Status written = writeMarker(markerPath, key, place); !written) {
        return written.error();
    }
    return key;
}

Result<std::string> SecretProtector::seal(std::string_view clear) const
{
    Result<DataKey> key = keyForSealing();
    if (!key) {
        return key.error();
    }
    return key->seal(clear);
}

Result<std::optional<std::string>> SecretProtector::unseal(std::string_view stored) const
{
    if (!isSealedSecret(stored)) {
        return std::optional<std::string>(std::string(stored));
    }
    Result<DataKeys> keys = keysForUnsealing();
    if (!keys) {
        return keys.error();
    }
    return keys->unseal(stored);
}

SecretProtector systemSecretProtector(const std::vector<ConfigSealedStore>& stores)
{
    static const std::shared_ptr<platform::SecretService> session =
        platform::sessionSecretService(std::string(kDataKeySchema), std::string(kDataKeyLabel));
    const char* store = std::getenv("ORVANTA_SECRET_STORE");
    const bool fileOnly = store != nullptr && std::string_view(store) == "file";
    const std::filesystem::path folder = wrenletConfigDir();
    std::vector<SealedStore> sealed;
    sealed.reserve(stores.size());
    for (const ConfigSealedStore& entry : stores) {
        sealed.push_back({folder / entry.fileName, entry.holdsSealedValue});
    }
    return SecretProtector(folder / kDataKeyFileName, fileOnly ? nullptr : session, std::move(sealed));
}

} // namespace orv
