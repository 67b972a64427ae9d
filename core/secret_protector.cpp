#include "core/secret_protector.h"

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/config_dir.h"
#include "core/file_read.h"
#include "core/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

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

// What both places answered when asked for the key.
struct KeySearch {
    std::optional<DataKey> key;
    platform::SecretState service = platform::SecretState::Absent;
};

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

SecretProtector::SecretProtector(std::filesystem::path keyFile, std::shared_ptr<platform::SecretService> service)
    : keyFile_(std::move(keyFile)), service_(std::move(service))
{
}

namespace {

// Asks the Secret Service first, then the key file. A service that holds a key
// has the only one; the file is asked when the service holds none, is locked or
// does not run.
Result<KeySearch> searchKey(const std::filesystem::path& keyFile, platform::SecretService* service)
{
    KeySearch search;
    if (service != nullptr) {
        platform::SecretAnswer answer = service->lookup();
        WipedText secret(std::move(answer.secret));
        search.service = answer.state;
        switch (answer.state) {
        case platform::SecretState::Found: {
            Result<DataKey> key = keyFromText(secret.get(), "the Secret Service item \"Orvanta data key\"");
            if (!key) {
                return key.error();
            }
            search.key = std::move(*key);
            return search;
        }
        case platform::SecretState::Failed:
            return makeError(answer.error);
        case platform::SecretState::None:
        case platform::SecretState::Locked:
        case platform::SecretState::Absent:
            break;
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
        search.key = std::move(*key);
        return search;
    }
    if (search.service == platform::SecretState::Locked) {
        return makeError(std::string(kLockedError));
    }
    return search;
}

// One process makes at most one key: the search and the making share this lock.
std::mutex& keyMaking()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

Result<std::optional<DataKey>> SecretProtector::findKey()
{
    Result<KeySearch> search = searchKey(keyFile_, service_.get());
    if (!search) {
        return search.error();
    }
    return std::move(search->key);
}

Result<std::optional<DataKey>> SecretProtector::keyForUnsealing()
{
    return findKey();
}

Result<DataKey> SecretProtector::keyForSealing()
{
    std::lock_guard lock(keyMaking());
    Result<KeySearch> search = searchKey(keyFile_, service_.get());
    if (!search) {
        return search.error();
    }
    if (search->key) {
        return std::move(*search->key);
    }
    std::array<unsigned char, DataKey::kSize> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        return makeError("no random source for a new data key");
    }
    DataKey key(raw);
    WipedText text(base64Encode(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size())));
    OPENSSL_cleanse(raw.data(), raw.size());
    if (service_ && search->service == platform::SecretState::None) {
        const platform::SecretAnswer stored = service_->store(text.get());
        switch (stored.state) {
        case platform::SecretState::Found:
            return key;
        case platform::SecretState::Locked:
            return makeError(std::string(kLockedError));
        case platform::SecretState::Failed:
            return makeError(stored.error);
        case platform::SecretState::None:
        case platform::SecretState::Absent:
            break;
        }
        return makeError("the Secret Service went away before the data key was stored");
    }
    if (Status folder = createConfigFolder(keyFile_.parent_path()); !folder) {
        return folder.error();
    }
    if (Status written = writeFileAtomic(keyFile_, text.get(), 0600); !written) {
        return written.error();
    }
    return key;
}

Result<std::string> SecretProtector::seal(std::string_view clear)
{
    Result<DataKey> key = keyForSealing();
    if (!key) {
        return key.error();
    }
    return key->seal(clear);
}

Result<std::optional<std::string>> SecretProtector::unseal(std::string_view stored)
{
    if (!isSealedSecret(stored)) {
        return std::optional<std::string>(std::string(stored));
    }
    Result<std::optional<DataKey>> key = keyForUnsealing();
    if (!key) {
        return key.error();
    }
    if (!key->has_value()) {
        return std::optional<std::string>();
    }
    return (*key)->unseal(stored);
}

SecretProtector systemSecretProtector()
{
    static const std::shared_ptr<platform::SecretService> session =
        platform::sessionSecretService(std::string(kDataKeySchema), std::string(kDataKeyLabel));
    const char* store = std::getenv("ORVANTA_SECRET_STORE");
    const bool fileOnly = store != nullptr && std::string_view(store) == "file";
    return SecretProtector(wrenletConfigDir() / kDataKeyFileName, fileOnly ? nullptr : session);
}

} // namespace orv
