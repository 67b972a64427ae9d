/*
 * Asks a release server whether a newer build exists and, on request, downloads it, checks its
 * Ed25519 signature and hands over to a shell script before ending the process.
 * checkReleaseVersion serves both the version route and the start of an update attempt.
 * SelfUpdater admits one attempt at a time and runs it in a fixed order: key, release, download,
 * verify, install, start. The downloaded file passes between these steps as an open descriptor in
 * UpdateDownload, whose destructor cleans up when a step fails before installation. Failures come
 * back as message text for the page.
 */
#include "app/update.h"

#include "app/api_reply.h"
#include "app/update_script.h"
#include "core/atomic_file.h"
#include "core/text.h"
#include "core/version.h"
#include "net/http_client.h"
#include "net/outside_services.h"
#include "platform/process_spawn.h"
#include "platform/unique_fd.h"
#include "platform/user_dirs.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

const json::Fields<ReleaseInfo>& jsonFields(json::Tag<ReleaseInfo>)
{
    using json::field;
    // This one table both decodes the release server's reply and writes the answer to the page.
    // The server can therefore fill any of these fields, and checkReleaseVersion has to overwrite
    // the ones it decides itself.
    static const json::Fields<ReleaseInfo> fields{
        field<&ReleaseInfo::OK>("ok"),
        field<&ReleaseInfo::Version>("version"),
        field<&ReleaseInfo::LatestVersion>("latest_version"),
        field<&ReleaseInfo::DownloadURL>("download_url"),
        field<&ReleaseInfo::Platform>("platform"),
        field<&ReleaseInfo::Available>("available"),
        field<&ReleaseInfo::SizeBytes>("size_bytes"),
        field<&ReleaseInfo::Changelog>("changelog"),
        field<&ReleaseInfo::Current>("current"),
        field<&ReleaseInfo::Update>("update_available"),
        field<&ReleaseInfo::Message>("message"),
    };
    return fields;
}

const json::Fields<UpdateApplyResult>& jsonFields(json::Tag<UpdateApplyResult>)
{
    using json::field;
    using json::Presence;
    // A failure sets neither path nor version, so its reply carries only ok and message.
    static const json::Fields<UpdateApplyResult> fields{
        field<&UpdateApplyResult::OK>("ok"),
        field<&UpdateApplyResult::Message>("message"),
        field<&UpdateApplyResult::Path, Presence::OmitEmpty>("path"),
        field<&UpdateApplyResult::Version, Presence::OmitEmpty>("version"),
    };
    return fields;
}

namespace {

constexpr std::size_t kSignatureBytes = 64;
constexpr std::size_t kPublicKeyBytes = 32;

std::string upToDateMessage()
{
    return "Установлена актуальная версия " + std::string(appVersion) + ".";
}

std::string httpStatusMessage(long status)
{
    return "Сервер обновлений вернул HTTP " + std::to_string(status);
}

// An unset variable and one holding only blanks both give an empty string, so callers need a
// single test for "not configured".
std::string environmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(trimSpace(value));
}

std::string systemReason(int error)
{
    return std::strerror(error);
}

// The field numbers of a version as digit strings without leading zeros, so
// that numbers of any length compare by value.
std::vector<std::string> versionNumbers(std::string_view version)
{
    std::vector<std::string> numbers;
    std::size_t pos = 0;
    while (pos <= version.size()) {
        std::size_t end = version.find_first_of("-._vV", pos);
        // The letter v is a separator too, so a leading "v" yields an empty field that is skipped.
        // "v1.10.0-beta" gives "1", "10", "" and "": the zero loses its only digit, and "beta" has
        // no leading digits.
        if (end == std::string_view::npos) {
            end = version.size();
        }
        std::string_view fieldText = trimSpace(version.substr(pos, end - pos));
        if (!fieldText.empty()) {
            std::string digits;
            for (char c : fieldText) {
                // Only the digits at the start of a field count, so "3rc2" is read as 3.
                if (c < '0' || c > '9') {
                    break;
                }
                if (!(digits.empty() && c == '0')) {
                    digits += c;
                }
            }
            numbers.push_back(std::move(digits));
        }
        pos = end + 1;
    }
    return numbers;
}

int compareNumbers(const std::string& left, const std::string& right)
{
    // Without leading zeros the longer digit string is the larger number: "10" beats "9" by
    // length, although it sorts lower as text. At equal length, text order and numeric order
    // agree, and no integer conversion can overflow.
    if (left.size() != right.size()) {
        return left.size() > right.size() ? 1 : -1;
    }
    const int order = left.compare(right);
    return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

std::optional<std::array<unsigned char, kPublicKeyBytes>> parsePublicKey(std::string_view hex)
{
    // The exact length is required first, so the indexing below stays in range: 32 bytes need 64
    // digits, the last pair being at 62 and 63.
    if (hex.size() != kPublicKeyBytes * 2) {
        return std::nullopt;
    }
    std::array<unsigned char, kPublicKeyBytes> key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        const int hi = hexDigitValue(hex[2 * i]);
        const int lo = hexDigitValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        // Two digits make one byte, high half first: "af" gives 10 * 16 + 15 = 175.
        key[i] = static_cast<unsigned char>(hi * 16 + lo);
    }
    return key;
}

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

bool signatureMatches(const std::array<unsigned char, kPublicKeyBytes>& publicKey, std::string_view signature,
                      std::string_view data)
{
    std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx(EVP_MD_CTX_new());
    // The digest argument stays null because OpenSSL accepts no separate digest for Ed25519. A key
    // or context that could not be made counts as a mismatch, so an OpenSSL failure refuses the
    // update.
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Ed25519 signs the message whole: there is no streaming form to feed.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

UpdateApplyResult failure(std::string message)
{
    UpdateApplyResult result;
    result.Message = std::move(message);
    return result;
}

void defaultExit()
{
    // _Exit runs no destructors or exit handlers and need not flush stdio, so every open output
    // stream is flushed first.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

UpdateSettings updateSettingsFromEnvironment()
{
    UpdateSettings settings;
    settings.releaseOrigin = environmentValue("ORVANTA_RELEASE_URL");
    settings.publicKeyHex = environmentValue("ORVANTA_UPDATE_PUBKEY");
    return settings;
}

int compareVersions(std::string_view left, std::string_view right)
{
    const std::vector<std::string> a = versionNumbers(left);
    const std::vector<std::string> b = versionNumbers(right);
    static const std::string zero;
    // The shorter version is padded with empty strings, which stand for zero, so "1.2" equals
    // "1.2.0" while "1.2.1" is greater than "1.2". The first differing field decides.
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const int order = compareNumbers(i < a.size() ? a[i] : zero, i < b.size() ? b[i] : zero);
        if (order != 0) {
            return order;
        }
    }
    return 0;
}

ReleaseInfo checkReleaseVersion(const UpdateSettings& settings)
{
    ReleaseInfo info;
    // These fields are filled before anything can fail, so even an early return tells the page
    // which version is running and on which platform.
    info.Version = std::string(appVersion);
    info.Platform = std::string(kUpdatePlatform);
    info.Current = std::string(appVersion);

    if (trimSpace(settings.releaseOrigin).empty()) {
        info.Message = "Сервер обновлений недоступен: release server address is not set (ORVANTA_RELEASE_URL)";
        return info;
    }
    HTTPRequest request;
    request.url = joinOrigin(settings.releaseOrigin, "/api/version");
    if (Status usable = checkOutboundUrl(request.url, false); !usable) {
        info.Message = usable.error().message;
        return info;
    }
    // Each redirect target goes through the address check again, since the first check covered
    // only the configured origin.
    request.allowRedirect = [](const std::string& next) { return checkOutboundUrl(next, true); };
    request.stop = settings.stop;
    HTTPClient client = buildFollowClient(1);
    client.setTimeout(settings.checkTimeout);
    auto reply = client.send(request, kMaxReleaseReplyBytes);
    if (!reply) {
        info.Message = "Сервер обновлений недоступен: " + reply.error().message;
        return info;
    }
    if (reply->status != 200) {
        info.Message = httpStatusMessage(reply->status);
        return info;
    }

    // Decoded in place, so keys the server leaves out keep the values above and
    // a failed decode keeps what was read before the failure.
    json::Reader reader(reply->body, json::Mode::Strict);
    const bool decoded = json::readInto(reader, info) && reader.finishDocument();
    // A reply cut at the size limit is refused even if its text decoded. The fields set below may
    // already hold values from the server, so a partly read "ok": true must not survive here.
    if (!decoded || reply->bodyCut) {
        info.OK = false;
        info.Current = std::string(appVersion);
        info.Message = "Не удалось разобрать ответ сервера обновлений.";
        return info;
    }
    // When the server names no latest version, its "version" value stands in. If that is missing
    // too, the running version is still there, the comparison gives 0 and no update is offered.
    if (info.LatestVersion.empty()) {
        info.LatestVersion = info.Version;
    }
    // The running version, the update decision and the message are set after decoding, so whatever
    // the server sent under those keys has no effect.
    info.Current = std::string(appVersion);
    info.Update = compareVersions(info.LatestVersion, appVersion) > 0;
    info.OK = true;
    info.Message = info.Update ? "Доступна новая версия " + info.LatestVersion + "." : upToDateMessage();
    return info;
}

SelfUpdater::SelfUpdater(UpdateSettings settings, BackgroundTasks& tasks)
    : settings_(std::move(settings)), tasks_(tasks)
{
}

UpdateApplyResult SelfUpdater::applyAppUpdate()
{
    // The exchange succeeds only when the flag was false, and it sets the flag in the same step.
    // Of two simultaneous calls one goes on and the other is refused at once instead of waiting.
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true)) {
        return failure("Обновление уже выполняется.");
    }
    UpdateApplyResult result = attempt();
    // Any failure, including "already up to date", clears the flag so that the user can try again.
    if (!result.OK) {
        busy_.store(false);
    }
    // After a successful start the process is ending: later attempts stay refused.
    return result;
}

using platform::UniqueFd;

// The paths of one attempt, all in the executable's folder.
struct UpdatePaths {
    std::filesystem::path executable;
    std::filesystem::path folder;
    // Bare names, because the file calls resolve them against the open folder descriptor rather
    // than through a full path.
    std::string newName;  // "Orvanta-update"
    std::string tempName; // "Orvanta-update.download"
    std::filesystem::path backup;
    std::filesystem::path script;
    std::filesystem::path log;

    std::filesystem::path newPath() const { return folder / newName; }
};

// The download while it is being checked: the file made for it, held open, in
// the folder held open. Everything after the download goes through these two
// descriptors, never through the path again, so a file put in its place meanwhile
// is neither verified nor installed. Removed again unless it was installed.
struct UpdateDownload {
    UniqueFd folder;
    UniqueFd file;
    std::string name;
    std::uint64_t size = 0;
    bool installed = false;

    UpdateDownload() = default;
    // A move must leave the source without a folder descriptor. Otherwise the destructor of the
    // moved-from object would delete the file that the new owner is still working with.
    UpdateDownload(UpdateDownload&&) noexcept = default;
    UpdateDownload& operator=(UpdateDownload&&) noexcept = default;
    ~UpdateDownload()
    {
        if (!installed && folder) {
            removeIfOurs();
        }
    }

    // Takes the name away only while it still names our file.
    void removeIfOurs() const
    {
        struct stat atName {};
        struct stat ours {};
        // Device and inode number together identify a file. A symbolic link placed at the name is
        // examined itself, not its target, so it does not match and is left alone. If either
        // lookup fails, nothing is removed.
        if (::fstatat(folder.get(), name.c_str(), &atName, AT_SYMLINK_NOFOLLOW) == 0 &&
            ::fstat(file.get(), &ours) == 0 && atName.st_dev == ours.st_dev && atName.st_ino == ours.st_ino) {
            ::unlinkat(folder.get(), name.c_str(), 0);
        }
    }
};

namespace {

Result<UpdatePaths> updatePaths(const UpdateSettings& settings)
{
    UpdatePaths paths;
    paths.executable = settings.executable.empty() ? platform::executablePath(nullptr) : settings.executable;
    // The folder and the paths given to the script all derive from this one, so a relative path,
    // whose meaning depends on the working directory, is refused.
    if (paths.executable.empty() || !paths.executable.is_absolute()) {
        return makeError("Не удалось определить путь приложения: the running executable cannot be located");
    }
    paths.folder = paths.executable.parent_path();
    paths.newName = std::string(kUpdateFileName);
    paths.tempName = std::string(kUpdateFileName) + ".download";
    // The suffix is added to the whole file name, so /opt/app/Orvanta gets /opt/app/Orvanta.bak
    // beside it.
    paths.backup = paths.executable.string() + ".bak";
    paths.script = paths.folder / kUpdateScriptName;
    paths.log = paths.folder / kUpdateLogName;
    return paths;
}

// A call to the maker's side: https only on every hop, redirects included.
HTTPRequest httpsRequest(const std::string& url, const std::stop_token& stop)
{
    HTTPRequest request;
    request.url = url;
    request.httpsOnly = true;
    request.stop = stop;
    return request;
}

} // namespace

UpdateApplyResult SelfUpdater::attempt()
{
    // The key is checked before any request goes out. Without a usable key nothing is fetched,
    // which is what the two messages here promise.
    if (settings_.publicKeyHex.empty()) {
        return failure("Самообновление выключено: не задан ключ проверки подписи (ORVANTA_UPDATE_PUBKEY). "
                       "Ничего не скачано.");
    }
    const auto publicKey = parsePublicKey(settings_.publicKeyHex);
    if (!publicKey) {
        return failure("Самообновление выключено: ключ ORVANTA_UPDATE_PUBKEY должен состоять из 64 "
                       "шестнадцатеричных цифр. Ничего не скачано.");
    }

    // The release is asked for afresh on each attempt, so the download link and version come from
    // this reply and not from an earlier check or from the page.
    const ReleaseInfo release = checkReleaseVersion(settings_);
    if (!release.OK) {
        return failure(release.Message);
    }
    if (!release.Update) {
        return failure(upToDateMessage());
    }
    const std::string url(trimSpace(release.DownloadURL));
    if (url.empty()) {
        return failure("Сервер не вернул ссылку на новую сборку.");
    }
    // Whatever the release server's own scheme.
    if (startsWithIgnoreAsciiCase(url, "http://")) {
        return failure("Ссылка на новую сборку должна использовать HTTPS. Ничего не скачано.");
    }
    if (Status usable = checkOutboundUrl(url, true); !usable) {
        return failure("Не удалось скачать обновление: " + usable.error().message);
    }
    auto paths = updatePaths(settings_);
    if (!paths) {
        return failure(paths.error().message);
    }

    // From here on `downloaded` owns the temporary file. Each return before install succeeds
    // destroys it, and its destructor takes the file away.
    auto downloaded = download(url, *paths);
    if (!downloaded) {
        return failure(downloaded.error().message);
    }
    // This optional hook runs after the file is complete and before its signature is checked, and
    // it receives the temporary path.
    if (settings_.beforeVerify) {
        settings_.beforeVerify(paths->folder / paths->tempName);
    }
    if (Status verified = verify(*downloaded, *publicKey, url); !verified) {
        return failure(verified.error().message);
    }
    if (Status placed = install(*downloaded, *paths); !placed) {
        return failure(placed.error().message);
    }
    // A failure here leaves the installed file under its new name, because the destructor no
    // longer removes it. The next attempt that reaches install unlinks it before linking its own.
    if (Status started = startUpdater(*paths); !started) {
        return failure(started.error().message);
    }

    UpdateApplyResult result;
    result.OK = true;
    result.Message = "Обновление скачано. Orvanta сейчас закроется, заменит файл и откроется снова.";
    result.Path = paths->newPath().string();
    result.Version = release.LatestVersion;
    return result;
}

// Into a fresh private file. A leftover of an interrupted attempt is removed
// first; O_EXCL|O_NOFOLLOW then refuses anything that appears at the name in
// between, links included.
Result<UpdateDownload> SelfUpdater::download(const std::string& url, const UpdatePaths& paths)
{
    UpdateDownload out;
    out.name = paths.tempName;
    out.folder = UniqueFd(::open(paths.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder) {
        return makeError("Не удалось создать файл обновления: " + systemReason(errno));
    }
    ::unlinkat(out.folder.get(), out.name.c_str(), 0);
    // The file is created readable and writable by its owner only and without execute permission,
    // which install adds after verification. It is opened for reading as well because verify maps
    // it through this same descriptor.
    out.file = UniqueFd(
        ::openat(out.folder.get(), out.name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.file) {
        UpdateDownload nothing = std::move(out);
        nothing.folder = UniqueFd(); // nothing of ours to remove
        return makeError("Не удалось создать файл обновления: " + systemReason(errno));
    }

    // The sink stores the system error here, because errno may have changed by the time send
    // returns and the message is built.
    int writeError = 0;
    HTTPRequest request = httpsRequest(url, stop_.get_token());
    request.sink = [&](std::string_view piece) { return writeAll(out.file.get(), piece, writeError); };
    HTTPClient client = buildFollowClient(1);
    client.setTimeout(settings_.downloadTimeout);
    // Only a 200 is read, and never past the maximum; an announced length
    // over it stops the transfer at the headers.
    bool announcedTooLarge = false;
    // The callback sees the headers and returns how many body bytes may be read. Returning 0 for
    // another status keeps an error page out of the update file.
    auto fetched = client.send(request, [&announcedTooLarge](const HTTPResponse& response) -> std::size_t {
        if (response.status != 200) {
            return 0;
        }
        const std::string_view announced = response.headers.get("Content-Length");
        std::uint64_t length = 0;
        // A length too large for 64 bits counts as over the maximum. A missing or malformed value
        // such as "12x" is ignored, and the byte limit returned below then does the work during
        // the transfer.
        const auto [end, error] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
        if (!announced.empty() &&
            (error == std::errc::result_out_of_range ||
             (error == std::errc() && end == announced.data() + announced.size() && length > kMaxUpdateBytes))) {
            announcedTooLarge = true;
            return 0;
        }
        return static_cast<std::size_t>(kMaxUpdateBytes);
    });
    // Tested before the transfer's own result, so the user is told about the size whatever send
    // reports after the refusal.
    if (announcedTooLarge) {
        return makeError("Файл обновления слишком большой. Замена отменена.");
    }
    if (!fetched) {
        return makeError("Не удалось скачать обновление: " + fetched.error().message);
    }
    if (fetched->status != 200) {
        return makeError(httpStatusMessage(fetched->status));
    }
    if (fetched->sinkFailed) {
        return makeError("Не удалось сохранить обновление: " + systemReason(writeError));
    }
    // The body reached the limit and was cut, which happens when the server announced no length or
    // too small a one.
    if (fetched->bodyCut) {
        return makeError("Файл обновления слишком большой. Замена отменена.");
    }
    if (!fetched->bodyError.empty()) {
        return makeError("Не удалось скачать обновление: " + fetched->bodyError);
    }
    // A full disk or an input/output error can surface only when the data is flushed, so this
    // result is checked before the file goes any further.
    if (::fsync(out.file.get()) != 0) {
        return makeError("Не удалось сохранить обновление: " + systemReason(errno));
    }
    struct stat info {};
    if (::fstat(out.file.get(), &info) != 0) {
        return makeError("Не удалось проверить файл обновления: " + systemReason(errno));
    }
    // The size is taken from the file on disk, not from the headers. verify later compares against
    // it and uses it as the length of the mapping.
    out.size = static_cast<std::uint64_t>(info.st_size);
    if (out.size < kMinUpdateBytes) {
        return makeError("Файл обновления слишком маленький. Замена отменена.");
    }
    if (out.size > kMaxUpdateBytes) {
        return makeError("Файл обновления слишком большой. Замена отменена.");
    }
    return out;
}

// The signature is fetched beside the download and checked against the key of
// the settings, never against anything the download brings along. The bytes
// checked are those of the file we wrote, mapped from its descriptor: Ed25519
// takes the message whole, and a mapping keeps even 512 MiB out of the heap.
Status SelfUpdater::verify(const UpdateDownload& download, const std::array<unsigned char, 32>& publicKey,
                           const std::string& url)
{
    auto refused = [](const std::string& reason) {
        return makeError("Обновление не прошло проверку подписи (" + reason + "). Ничего не заменено.");
    };
    HTTPClient client = buildFollowClient(1);
    client.setTimeout(settings_.checkTimeout);
    // The read limit equals the signature length. A body of 65 bytes is reported as cut and one of
    // 63 fails the size test, so only exactly 64 bytes go on.
    auto signature = client.send(httpsRequest(url + ".sig", stop_.get_token()), kSignatureBytes);
    if (!signature) {
        return refused("подпись не получена: " + signature.error().message);
    }
    if (signature->status != 200) {
        return refused("подпись не получена: HTTP " + std::to_string(signature->status));
    }
    if (signature->bodyCut || signature->body.size() != kSignatureBytes) {
        return refused("подпись должна занимать 64 байта");
    }
    struct stat info {};
    // The size must still be the recorded one, because reading a mapping beyond the end of a
    // shortened file would kill the process with SIGBUS.
    if (::fstat(download.file.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != download.size) {
        return refused("файл обновления изменился после загрузки");
    }
    void* mapped = ::mmap(nullptr, download.size, PROT_READ, MAP_PRIVATE, download.file.get(), 0);
    if (mapped == MAP_FAILED) {
        return refused(systemReason(errno));
    }
    // The view does not own the mapped bytes, so the check has to finish before munmap, and only
    // its result is kept.
    const bool matches =
        signatureMatches(publicKey, signature->body, std::string_view(static_cast<const char*>(mapped), download.size));
    ::munmap(mapped, download.size);
    if (!matches) {
        return refused("подпись не совпадает");
    }
    return ok();
}

// Executable only now that it is trusted, and put in place as the very file
// that was verified: linked under the new name from its descriptor, not renamed
// by a path that could name another file by now.
Status SelfUpdater::install(UpdateDownload& download, const UpdatePaths& paths)
{
    auto failed = [](int error) { return makeError("Не удалось подготовить файл обновления: " + systemReason(error)); };
    // Permissions are changed through the descriptor, so they apply to the verified file whatever
    // its name refers to now.
    if (::fchmod(download.file.get(), 0755) != 0) {
        return failed(errno);
    }
    ::unlinkat(download.folder.get(), paths.newName.c_str(), 0);
    const std::string self = "/proc/self/fd/" + std::to_string(download.file.get());
    // The /proc entry is a symbolic link to the open file, and AT_SYMLINK_FOLLOW makes linkat link
    // that file instead of the entry. linkat does not replace an existing name, which is why the
    // new name is unlinked first.
    if (::linkat(AT_FDCWD, self.c_str(), download.folder.get(), paths.newName.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return failed(errno);
    }
    download.installed = true;
    // The file now has two names, and dropping the temporary one leaves the installed one. This
    // must come before the descriptor is closed, because the identity test needs it.
    download.removeIfOurs();
    // The updater runs the installed file: while a descriptor of ours can
    // still write it, that start fails with "text file busy".
    download.file = UniqueFd();
    return ok();
}

// The script, started with argv only, then the end of this process shortly,
// once the reply is on its way.
Status SelfUpdater::startUpdater(const UpdatePaths& paths)
{
    // A setting of 0 selects this process. The number reaches the script as its last argument.
    const int pid = settings_.waitForProcess != 0 ? settings_.waitForProcess : platform::currentProcessId();
    // No execute permission is needed, since /bin/sh is started and reads the script as its
    // argument.
    if (Status written = writeFileAtomic(paths.script, kUpdateScript, 0644); !written) {
        return makeError("Не удалось создать updater: " + written.error().message);
    }
    std::string spawnError;
    // Each path is an argument of its own, so spaces or quotes in a folder name need no escaping.
    // The script receives the executable, new file, backup, log and process id in this order.
    if (!platform::spawnDetached({"/bin/sh", paths.script.string(), paths.executable.string(), paths.newPath().string(),
                                  paths.backup.string(), paths.log.string(), std::to_string(pid)},
                                 paths.folder, spawnError)) {
        return makeError("Не удалось запустить updater: " + spawnError);
    }
    // The function is copied into the task, which therefore does not touch this object while it
    // waits.
    std::function<void()> exitProcess = settings_.exitProcess ? settings_.exitProcess : defaultExit;
    (void)tasks_.start([exitProcess](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is always false, so a spurious wake-up does not end the wait; only the
        // full delay or a stop request does. The mutex guards no data and is there because the
        // wait needs a lock.
        wake.wait_for(lock, stop, kExitDelayAfterUpdate, [] { return false; });
        // A stop means the program is shutting down on its own already.
        if (!stop.stop_requested()) {
            exitProcess();
        }
    });
    return ok();
}

void SelfUpdater::stop()
{
    // This reaches the download and the signature request. The release check listens to the stop
    // token in the settings instead. A stop source cannot be reset, so later transfers of this
    // object are stopped as well.
    stop_.request_stop();
}

void handleVersion(const UpdateSettings& settings, const HttpRequest&, HttpReply& reply)
{
    // An unreachable or unreadable release server is reported through the ok and message fields of
    // the answer.
    replyJSON(reply, checkReleaseVersion(settings));
}

void handleUpdateApply(SelfUpdater& updater, const HttpRequest&, HttpReply& reply)
{
    // The call returns only when the attempt has ended, so the request lasts as long as the
    // download and checks. On success, the delay in startUpdater leaves time for this reply to go
    // out.
    replyJSON(reply, updater.applyAppUpdate());
}

} // namespace orv
