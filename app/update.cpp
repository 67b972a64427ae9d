#include "core/update.h"

#include "core/api_reply.h"
#include "core/atomic_file.h"
#include "core/outbound_http.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/process_spawn.h"
#include "platform/user_dirs.h"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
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
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

const json::Fields<ReleaseInfo>& jsonFields(json::Tag<ReleaseInfo>)
{
    using json::field;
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
        if (end == std::string_view::npos) {
            end = version.size();
        }
        std::string_view fieldText = trimSpace(version.substr(pos, end - pos));
        if (!fieldText.empty()) {
            std::string digits;
            for (char c : fieldText) {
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
    if (left.size() != right.size()) {
        return left.size() > right.size() ? 1 : -1;
    }
    const int order = left.compare(right);
    return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

std::optional<std::array<unsigned char, kPublicKeyBytes>> parsePublicKey(std::string_view hex)
{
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
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // Ed25519 signs the message whole: there is no streaming form to feed.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

Result<std::string> readFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return makeError("cannot open " + path.string());
    }
    std::string bytes;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        return makeError("cannot read " + path.string());
    }
    return bytes;
}

bool writeAll(int fd, std::string_view bytes, int& error)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Single-quoted for sh: every byte is literal except the quote itself.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        }
        else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

UpdateApplyResult failure(std::string message)
{
    UpdateApplyResult result;
    result.Message = std::move(message);
    return result;
}

void defaultExit()
{
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

UpdateSettings updateSettingsFromEnvironment()
{
    UpdateSettings settings;
    settings.releaseOrigin = environmentValue("ORVANTA_RELEASE_URL");
    settings.publicKeyHex = environmentValue("ORVANTA_UPDATE_PUBKEY");
    settings.caFile = environmentValue("ORVANTA_CA_FILE");
    return settings;
}

int compareVersions(std::string_view left, std::string_view right)
{
    const std::vector<std::string> a = versionNumbers(left);
    const std::vector<std::string> b = versionNumbers(right);
    static const std::string zero;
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
    info.Version = std::string(appVersion);
    info.Platform = std::string(kUpdatePlatform);
    info.Current = std::string(appVersion);

    if (trimSpace(settings.releaseOrigin).empty()) {
        info.Message = "Сервер обновлений недоступен: release server address is not set (ORVANTA_RELEASE_URL)";
        return info;
    }
    OutboundRequest request;
    request.url = joinOrigin(settings.releaseOrigin, "/api/version");
    request.timeout = settings.checkTimeout;
    request.maxBody = kMaxReleaseReplyBytes;
    request.caFile = settings.caFile;
    if (Status usable = checkOutboundUrl(request.url, false); !usable) {
        info.Message = usable.error().message;
        return info;
    }
    auto reply = sendOutbound(request);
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
    if (!decoded || reply->cut) {
        info.OK = false;
        info.Current = std::string(appVersion);
        info.Message = "Не удалось разобрать ответ сервера обновлений.";
        return info;
    }
    if (info.LatestVersion.empty()) {
        info.LatestVersion = info.Version;
    }
    info.Current = std::string(appVersion);
    info.Update = compareVersions(info.LatestVersion, appVersion) > 0;
    info.OK = true;
    info.Message = info.Update ? "Доступна новая версия " + info.LatestVersion + "." : upToDateMessage();
    return info;
}

std::string updateScriptText(const std::filesystem::path& oldPath, const std::filesystem::path& newPath,
                             const std::filesystem::path& backupPath, const std::filesystem::path& logPath, int pid)
{
    // On Linux a running executable can be renamed at once, so "the move fails
    // while the program runs" becomes an explicit wait for its process to end:
    // the new build must not start while the old one still holds the
    // single-instance lock.
    std::string script = "#!/bin/sh\n";
    script += "OLD=" + shellQuoted(oldPath.string()) + "\n";
    script += "NEW=" + shellQuoted(newPath.string()) + "\n";
    script += "BAK=" + shellQuoted(backupPath.string()) + "\n";
    script += "LOG=" + shellQuoted(logPath.string()) + "\n";
    script += "PID=" + std::to_string(pid) + "\n";
    script += "echo \"Orvanta update started\" > \"$LOG\"\n"
              "tries=0\n"
              "until ! kill -0 \"$PID\" 2>/dev/null && mv -f \"$OLD\" \"$BAK\" >/dev/null 2>&1; do\n"
              "    tries=$((tries + 1))\n"
              "    if [ \"$tries\" -ge 60 ]; then\n"
              "        echo \"Failed to replace running executable\" >> \"$LOG\"\n"
              "        \"$OLD\" </dev/null >/dev/null 2>&1 &\n"
              "        exit 1\n"
              "    fi\n"
              "    sleep 1\n"
              "done\n"
              "if ! mv -f \"$NEW\" \"$OLD\" >> \"$LOG\" 2>&1; then\n"
              "    mv -f \"$BAK\" \"$OLD\" >> \"$LOG\" 2>&1\n"
              "    \"$OLD\" </dev/null >/dev/null 2>&1 &\n"
              "    exit 1\n"
              "fi\n"
              "\"$OLD\" </dev/null >/dev/null 2>&1 &\n"
              "exit 0\n";
    return script;
}

SelfUpdater::SelfUpdater(UpdateSettings settings, BackgroundTasks& tasks)
    : settings_(std::move(settings)), tasks_(tasks)
{
}

UpdateApplyResult SelfUpdater::applyAppUpdate()
{
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true)) {
        return failure("Обновление уже выполняется.");
    }
    UpdateApplyResult result = attempt();
    if (!result.OK) {
        busy_.store(false);
    }
    // After a successful start the process is ending: later attempts stay refused.
    return result;
}

UpdateApplyResult SelfUpdater::attempt()
{
    if (settings_.publicKeyHex.empty()) {
        return failure("Самообновление выключено: не задан ключ проверки подписи (ORVANTA_UPDATE_PUBKEY). "
                       "Ничего не скачано.");
    }
    const auto publicKey = parsePublicKey(settings_.publicKeyHex);
    if (!publicKey) {
        return failure("Самообновление выключено: ключ ORVANTA_UPDATE_PUBKEY должен состоять из 64 "
                       "шестнадцатеричных цифр. Ничего не скачано.");
    }

    // 1. Release check.
    const ReleaseInfo release = checkReleaseVersion(settings_);
    if (!release.OK) {
        return failure(release.Message);
    }
    if (!release.Update) {
        return failure(upToDateMessage());
    }

    // 2. Download address: https only, whatever the release server's scheme.
    const std::string url(trimSpace(release.DownloadURL));
    if (url.empty()) {
        return failure("Сервер не вернул ссылку на новую сборку.");
    }
    if (startsWithIgnoreAsciiCase(url, "http://")) {
        return failure("Ссылка на новую сборку должна использовать HTTPS. Ничего не скачано.");
    }
    if (Status usable = checkOutboundUrl(url, true); !usable) {
        return failure("Не удалось скачать обновление: " + usable.error().message);
    }

    // 3. Paths.
    const std::filesystem::path executable =
        settings_.executable.empty() ? platform::executablePath(nullptr) : settings_.executable;
    if (executable.empty() || !executable.is_absolute()) {
        return failure("Не удалось определить путь приложения: the running executable cannot be located");
    }
    const std::filesystem::path folder = executable.parent_path();
    const std::filesystem::path newPath = folder / kUpdateFileName;
    const std::filesystem::path tempPath = folder / (std::string(kUpdateFileName) + ".download");
    const std::filesystem::path backupPath = executable.string() + ".bak";
    const std::filesystem::path scriptPath = folder / kUpdateScriptName;
    const std::filesystem::path logPath = folder / kUpdateLogName;

    // 4-5. Download into a fresh private file. A leftover of an interrupted
    // attempt is removed first; O_EXCL|O_NOFOLLOW then refuses anything that
    // appears at the name in between, links included.
    ::unlink(tempPath.c_str());
    const int fd = ::open(tempPath.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return failure("Не удалось создать файл обновления: " + systemReason(errno));
    }
    bool fdOpen = true;
    auto discard = [&](std::string message) {
        if (fdOpen) {
            ::close(fd);
            fdOpen = false;
        }
        ::unlink(tempPath.c_str());
        return failure(std::move(message));
    };

    int writeError = 0;
    OutboundRequest download;
    download.url = url;
    download.httpsOnly = true;
    download.timeout = settings_.downloadTimeout;
    download.maxBody = kMaxUpdateBytes;
    download.caFile = settings_.caFile;
    download.sink = [&](std::string_view chunk) { return writeAll(fd, chunk, writeError); };
    auto fetched = sendOutbound(download);
    if (!fetched) {
        return discard("Не удалось скачать обновление: " + fetched.error().message);
    }
    if (fetched->status != 200) {
        return discard(httpStatusMessage(fetched->status));
    }
    if (fetched->sinkFailed) {
        return discard("Не удалось сохранить обновление: " + systemReason(writeError));
    }
    if (fetched->cut) {
        return discard("Файл обновления слишком большой. Замена отменена.");
    }
    if (::fsync(fd) != 0) {
        return discard("Не удалось сохранить обновление: " + systemReason(errno));
    }
    fdOpen = false;
    if (::close(fd) != 0) {
        return discard("Не удалось закрыть файл обновления: " + systemReason(errno));
    }

    // 6. Size.
    struct stat info {};
    if (::lstat(tempPath.c_str(), &info) != 0) {
        return discard("Не удалось проверить файл обновления: " + systemReason(errno));
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size < kMinUpdateBytes) {
        return discard("Файл обновления слишком маленький. Замена отменена.");
    }
    if (size > kMaxUpdateBytes) {
        return discard("Файл обновления слишком большой. Замена отменена.");
    }

    // 7. Signature, fetched beside the download and checked against the key
    // from the settings, never against anything the download brings along.
    auto verificationFailed = [&](const std::string& reason) {
        return discard("Обновление не прошло проверку подписи (" + reason + "). Ничего не заменено.");
    };
    OutboundRequest signatureRequest;
    signatureRequest.url = url + ".sig";
    signatureRequest.httpsOnly = true;
    signatureRequest.timeout = settings_.checkTimeout;
    signatureRequest.maxBody = kSignatureBytes;
    signatureRequest.caFile = settings_.caFile;
    auto signature = sendOutbound(signatureRequest);
    if (!signature) {
        return verificationFailed("подпись не получена: " + signature.error().message);
    }
    if (signature->status != 200) {
        return verificationFailed("подпись не получена: HTTP " + std::to_string(signature->status));
    }
    if (signature->cut || signature->body.size() != kSignatureBytes) {
        return verificationFailed("подпись должна занимать 64 байта");
    }
    auto bytes = readFileBytes(tempPath);
    if (!bytes) {
        return verificationFailed(bytes.error().message);
    }
    if (!signatureMatches(*publicKey, signature->body, *bytes)) {
        return verificationFailed("подпись не совпадает");
    }
    bytes = std::string(); // up to 512 MiB: not kept around for the rest

    // 8. Into place, executable only now that it is trusted.
    if (::chmod(tempPath.c_str(), 0755) != 0) {
        return discard("Не удалось подготовить файл обновления: " + systemReason(errno));
    }
    ::unlink(newPath.c_str());
    if (::rename(tempPath.c_str(), newPath.c_str()) != 0) {
        return discard("Не удалось подготовить файл обновления: " + systemReason(errno));
    }

    // 9. Script.
    const int pid = settings_.waitForProcess != 0 ? settings_.waitForProcess : platform::currentProcessId();
    if (Status written =
            writeFileAtomic(scriptPath, updateScriptText(executable, newPath, backupPath, logPath, pid), 0644);
        !written) {
        return failure("Не удалось создать updater: " + written.error().message);
    }

    // 10. Start it; argv only.
    std::string spawnError;
    if (!platform::spawnDetached({"/bin/sh", scriptPath.string()}, folder, spawnError)) {
        return failure("Не удалось запустить updater: " + spawnError);
    }

    // 11. End the process shortly, once the reply is on its way.
    std::function<void()> exitProcess = settings_.exitProcess ? settings_.exitProcess : defaultExit;
    (void)tasks_.start([exitProcess](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, kExitDelayAfterUpdate, [] { return false; });
        // A stop means the program is shutting down on its own already.
        if (!stop.stop_requested()) {
            exitProcess();
        }
    });

    UpdateApplyResult result;
    result.OK = true;
    result.Message = "Обновление скачано. Orvanta сейчас закроется, заменит файл и откроется снова.";
    result.Path = newPath.string();
    result.Version = release.LatestVersion;
    return result;
}

void handleVersion(const UpdateSettings& settings, AppState&, const HttpRequest&, HttpReply& reply)
{
    replyJSON(reply, checkReleaseVersion(settings));
}

void handleUpdateApply(SelfUpdater& updater, AppState&, const HttpRequest&, HttpReply& reply)
{
    replyJSON(reply, updater.applyAppUpdate());
}

} // namespace orv
