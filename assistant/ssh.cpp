#include "assistant/ssh.h"

#include "assistant/detail/backend.h"
#include "assistant/detail/ssh_commands.h"
#include "assistant/detail/ssh_session.h"
#include "assistant/file_preview.h"
#include "assistant/paths.h"
#include "assistant/remote/ssh_scripts.h"
#include "assistant/text.h"
#include "core/text.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>

namespace orv::assistant {

namespace {

constexpr std::string_view kNeedHostAndUser = "укажи host и логин SSH/SFTP";
constexpr std::string_view kNeedSecret = "укажи SSH пароль или private key";
constexpr std::string_view kBadArgument = "ssh: недопустимый символ в аргументе";
constexpr std::string_view kNotFile = "файл не найден или это не обычный файл";
constexpr std::string_view kNoRoot = "папка сайта (root path) не найдена на сервере";
constexpr std::string_view kExists = "backup или временный файл уже существует рядом с файлом";
constexpr std::string_view kOutsideRoot = "путь должен оставаться внутри root path";
constexpr std::string_view kOwnerRefused =
    " (uid:gid): под этим логином новый файл не получит тех же, поэтому файл не заменён (временный файл удалён)";
constexpr std::string_view kInvalidRead = "SSH read failed: invalid response";
constexpr std::string_view kToolBefore = "на сервере нет команды ";
constexpr std::string_view kToolAfter = " в нужном виде: файл не изменён";
constexpr std::string_view kCshLogin =
    "вход на сервер открывает оболочку csh или tcsh, не совместимую с sh: команды по SSH не выполняются — укажи для "
    "этого пользователя sh, bash или dash";

constexpr std::string_view kStartLine = "__WR_START__\n";
// The last line of a read's or a write's answer: what follows is the login's.
constexpr std::string_view kEndLine = "__WR_END__\n";
constexpr std::string_view kRefusalMarker = "__WR_ERR__\t";
// A shell ended by SIGKILL, as the shell that started it reports it.
constexpr int kKilledStatus = 128 + 9;

// The exit status the scripts give for a refusal of theirs, by its name in
// their table (common.sh); a name not there stops the build.
consteval int exitStatus(std::string_view name)
{
    for (const detail::SSHExitStatus& entry : detail::kSSHExitStatuses) {
        if (entry.name == name) {
            return entry.status;
        }
    }
    throw "no such exit status in assistant/remote/common.sh";
}

constexpr int kExitNotFile = exitStatus("not_file");
constexpr int kExitNoRoot = exitStatus("no_root");
constexpr int kExitExists = exitStatus("exists");
constexpr int kExitOutsideRoot = exitStatus("outside_root");
constexpr int kExitOwner = exitStatus("owner");
constexpr int kExitTool = exitStatus("tool");
constexpr int kExitBadName = exitStatus("bad_name");

// A find line holds a path (at most 4096 bytes on Linux) and two short fields.
constexpr std::size_t kScanLineBytes = 4096 + 64;
constexpr std::size_t kScanOutMax = 64u << 20;
constexpr std::size_t kWriteOutMax = 64 * 1024;
// What a login may print once the script is done (an exit trap's text).
constexpr std::size_t kAfterEndMax = 64 * 1024;

void wipe(std::string& secret)
{
    if (!secret.empty()) {
        OPENSSL_cleanse(secret.data(), secret.size());
    }
    secret.clear();
}

// The parser's complaints reach libssh's log, which is per thread: they are
// caught here for as long as one key is parsed.
class KeyParseLog {
public:
    KeyParseLog()
        : oldLevel_(ssh_get_log_level()), oldCallback_(ssh_get_log_callback()), oldData_(ssh_get_log_userdata())
    {
        ssh_set_log_callback(&KeyParseLog::record);
        ssh_set_log_userdata(this);
        ssh_set_log_level(SSH_LOG_WARN);
    }
    ~KeyParseLog()
    {
        ssh_set_log_level(oldLevel_);
        if (oldCallback_ != nullptr) {
            ssh_set_log_callback(oldCallback_);
            ssh_set_log_userdata(oldData_);
        }
        else {
            // libssh cannot forget a callback; this one drops what it gets now.
            ssh_set_log_userdata(nullptr);
        }
    }
    KeyParseLog(const KeyParseLog&) = delete;
    KeyParseLog& operator=(const KeyParseLog&) = delete;

    std::string text() const { return last_.empty() ? std::string("the key could not be read") : last_; }

private:
    // Called by libssh: nothing may escape.
    static void record(int priority, const char* function, const char* buffer, void* userdata) noexcept
    {
        auto* self = static_cast<KeyParseLog*>(userdata);
        if (self == nullptr || buffer == nullptr || priority > SSH_LOG_WARN) {
            return;
        }
        try {
            std::string_view text(buffer);
            // libssh puts "function: " before the message.
            if (function != nullptr) {
                const std::string prefix = std::string(function) + ": ";
                while (text.starts_with(prefix)) {
                    text.remove_prefix(prefix.size());
                }
            }
            self->last_ = std::string(text);
        }
        catch (...) {
        }
    }

    int oldLevel_;
    ssh_logging_callback oldCallback_;
    void* oldData_;
    std::string last_;
};

// Control bytes in what goes into a command line or the login; NUL in the
// secrets, which libssh would cut there.
Status checkArguments(const OstrikAccessProfile& profile, std::initializer_list<std::string_view> paths)
{
    if (hasControlByte(profile.Host) || hasControlByte(profile.Username) || hasControlByte(profile.RootPath) ||
        std::any_of(paths.begin(), paths.end(), [](std::string_view path) { return hasControlByte(path); }) ||
        profile.Secret.find('\0') != std::string::npos || profile.Passphrase.find('\0') != std::string::npos ||
        profile.PrivateKey.find('\0') != std::string::npos) {
        return Error{std::string(kBadArgument)};
    }
    return ok();
}

Status checkHostAndUser(const OstrikAccessProfile& profile)
{
    if (isBlank(profile.Host) || isBlank(profile.Username)) {
        return Error{std::string(kNeedHostAndUser)};
    }
    return ok();
}

std::string root(const OstrikAccessProfile& profile)
{
    return cleanRemoteRoot(profile.RootPath);
}

} // namespace

namespace detail {

namespace {

// sh -c LAUNCH orvanta SCRIPT ARG...: the launch line, the script in one line
// and each argument quoted once, so that only quoted values vary and the
// script is read by the server's sh. Only a csh-family login reads the line
// otherwise, and refuses it whole (assistant/remote/launch.sh).
std::string shCommand(std::string_view script, std::initializer_list<std::string_view> arguments)
{
    std::string line = "sh -c " + shellQuote(kSSHLaunchLine) + " orvanta " + shellQuote(printfEscaped(script));
    for (const std::string_view argument : arguments) {
        line += ' ';
        line += shellQuote(argument);
    }
    return line;
}

// The script's watch counts whole seconds, and a second more than this: never
// less than the client waits.
std::string openSeconds(std::chrono::milliseconds openLimit)
{
    return std::to_string(std::max<std::int64_t>(1, (openLimit.count() + 999) / 1000));
}

} // namespace

std::span<const SSHExitStatus> sshExitStatuses()
{
    return kSSHExitStatuses;
}

std::string printfEscaped(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        if (c == '\n') {
            escaped += "\\n";
        }
        else if (c == '\\') {
            // Octal, not a doubled backslash, which fish would read inside single quotes.
            escaped += "\\0134";
        }
        else {
            escaped += c;
        }
    }
    return escaped;
}

std::string sshScanCommand(std::string_view root, int maxDepth, int maxLines)
{
    return shCommand(kSSHScanScript, {root, std::to_string(maxDepth), std::to_string(maxLines)});
}

std::string sshReadCommand(std::string_view root, std::string_view relativePath, std::chrono::milliseconds openLimit)
{
    return shCommand(kSSHReadScript,
                     {root, "./" + std::string(relativePath), std::to_string(kSSHReadCap), openSeconds(openLimit)});
}

std::string sshWriteCommand(std::string_view root, std::string_view relativePath, std::string_view backupName,
                            std::string_view temporaryName, std::size_t bytes, std::chrono::milliseconds openLimit)
{
    return shCommand(kSSHWriteScript, {root, "./" + std::string(relativePath), backupName, temporaryName,
                                       std::to_string(bytes), openSeconds(openLimit)});
}

} // namespace detail

namespace {

std::string exitText(const detail::SSHCommandOutput& output)
{
    if (output.failure) {
        return output.failure->message;
    }
    if (output.outOverflow || output.errOverflow) {
        return "too much output";
    }
    if (!output.exitStatus) {
        return output.exitSignal ? "exit signal " + *output.exitSignal
                                 : std::string("the command ended without an exit status");
    }
    return "exit status " + std::to_string(*output.exitStatus);
}

std::string trimmedErr(const detail::SSHCommandOutput& output)
{
    return std::string(trimSpace(output.err));
}

// The last line of standard output, without its line feed.
std::string_view lastLine(std::string_view out)
{
    if (!out.empty() && out.back() == '\n') {
        out.remove_suffix(1);
    }
    const std::size_t feed = out.rfind('\n');
    return feed == std::string_view::npos ? out : out.substr(feed + 1);
}

// The last refusal line of standard output ("" when there is none): the
// script's last word, though a login may still print after it.
std::string_view refusalLine(std::string_view out)
{
    std::string_view found;
    for (std::size_t start = 0; start < out.size();) {
        const std::size_t feed = out.find('\n', start);
        const std::string_view line = out.substr(start, feed == std::string_view::npos ? feed : feed - start);
        if (line.starts_with(kRefusalMarker)) {
            found = line;
        }
        start = feed == std::string_view::npos ? out.size() : feed + 1;
    }
    return found;
}

// Standard output up to the end line, whose line feed ends the answer's last
// line; nothing when the end line never came.
std::optional<std::string_view> answerBeforeEnd(std::string_view out)
{
    const std::size_t end = out.find("\n" + std::string(kEndLine));
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return out.substr(0, end + 1);
}

bool scriptStarted(std::string_view out)
{
    return out.starts_with(kStartLine) || out.find("\n" + std::string(kStartLine)) != std::string_view::npos;
}

// The tool that the refusal line names, when it is one of the names the
// templates check for.
std::optional<std::string> missingTool(std::string_view out)
{
    constexpr std::string_view kToolMarker = "__WR_ERR__\ttool\t";
    const std::string_view line = refusalLine(out);
    if (!line.starts_with(kToolMarker)) {
        return std::nullopt;
    }
    const std::string_view name = line.substr(kToolMarker.size());
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return std::nullopt;
    }
    return std::string(name);
}

// The refusals every template gives in its own words.
std::optional<Error> templateRefusal(const detail::SSHCommandOutput& output)
{
    if (output.failure || !output.exitStatus) {
        return std::nullopt;
    }
    switch (*output.exitStatus) {
    case kExitNoRoot:
        return Error{std::string(kNoRoot)};
    case kExitOutsideRoot:
        return Error{std::string(kOutsideRoot)};
    case kExitBadName:
        // The path resolves to a name holding a control byte.
        return Error{std::string(kBadArgument)};
    case kExitTool:
        if (std::optional<std::string> tool = missingTool(output.out)) {
            return Error{std::string(kToolBefore) + *tool + std::string(kToolAfter)};
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// The file did not open within the open limit (a FIFO, say), and this is no
// file to read or write; the script's own watch ends it on the server a
// second later. On a loaded machine the watch may still come first: the shell
// it ends by SIGKILL is then reported as status 137 by a shell above it, as
// the signal by sshd, or not at all. The script's own refusals before the
// open have statuses of their own.
bool notOpened(const detail::SSHCommandOutput& output)
{
    if (output.openLate) {
        return true;
    }
    if (output.openMark != detail::SSHOpenMark::started || output.failure || output.outOverflow || output.errOverflow) {
        return false;
    }
    if (output.exitStatus) {
        return *output.exitStatus == kKilledStatus;
    }
    return !output.exitSignal || *output.exitSignal == "KILL";
}

bool commandSucceeded(const detail::SSHCommandOutput& output)
{
    return !output.failure && !output.outOverflow && !output.errOverflow && output.exitStatus &&
           *output.exitStatus == 0;
}

// A csh or tcsh login refuses the command line before sh ever starts (see
// assistant/remote/launch.sh): the script never began, and the login shell
// said why on standard error.
bool cshLogin(const detail::SSHCommandOutput& output)
{
    return !output.failure && !commandSucceeded(output) && !scriptStarted(output.out) &&
           (output.err.find("Event not found") != std::string::npos ||
            output.err.find("Unmatched") != std::string::npos);
}

Result<detail::SSHCommandOutput> run(const OstrikAccessProfile& profile, detail::SSHCommand command,
                                     const RemoteLimits& limits)
{
    Result<SSHAuthMethods> auth = sshAuthMethods(profile);
    if (!auth) {
        return auth.error();
    }
    return detail::runSSHCommand(profile, *auth, command, limits);
}

} // namespace

SSHAuthMethods::~SSHAuthMethods()
{
    wipe(password_);
}

void SSHAuthMethods::KeyFree::operator()(ssh_key_struct* key) const
{
    ssh_key_free(key);
}

std::vector<std::string> SSHAuthMethods::names() const
{
    std::vector<std::string> names;
    if (key_) {
        names.emplace_back("publickey");
    }
    if (!password_.empty()) {
        names.emplace_back("password");
    }
    return names;
}

Result<SSHAuthMethods> sshAuthMethods(const OstrikAccessProfile& profile)
{
    SSHAuthMethods methods;
    if (!isBlank(profile.PrivateKey)) {
        std::string key(trimSpace(profile.PrivateKey));
        std::string passphrase(trimSpace(profile.Passphrase));
        ssh_key parsed = nullptr;
        int rc = SSH_ERROR;
        std::string parserText;
        {
            KeyParseLog log;
            rc = ssh_pki_import_privkey_base64(key.c_str(), passphrase.empty() ? nullptr : passphrase.c_str(), nullptr,
                                               nullptr, &parsed);
            parserText = log.text();
        }
        wipe(key);
        wipe(passphrase);
        if (rc != SSH_OK || parsed == nullptr) {
            return Error{"SSH private key: " + parserText};
        }
        methods.key_.reset(parsed);
    }
    if (!isBlank(profile.Secret)) {
        methods.password_ = profile.Secret;
    }
    if (!methods.key_ && methods.password_.empty()) {
        return Error{std::string(kNeedSecret)};
    }
    return methods;
}

std::string shellQuote(std::string_view value)
{
    std::string quoted = "'";
    if (value.empty()) {
        value = ".";
    }
    for (const char c : value) {
        if (c == '\'') {
            quoted += "'\"'\"'";
        }
        else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::vector<OstrikFileEntry> parseSSHFindTree(std::string_view text)
{
    std::vector<OstrikFileEntry> entries;
    // Only records ended by their NUL count: a last one without it was cut.
    for (std::size_t start = 0, end = text.find('\0'); end != std::string_view::npos;
         start = end + 1, end = text.find('\0', start)) {
        const std::string_view record = text.substr(start, end - start);
        const std::size_t firstTab = record.find('\t');
        if (firstTab == std::string_view::npos) {
            continue;
        }
        const std::size_t secondTab = record.find('\t', firstTab + 1);
        if (secondTab == std::string_view::npos) {
            continue;
        }
        const std::string_view kind = record.substr(0, firstTab);
        const std::string_view size = record.substr(firstTab + 1, secondTab - firstTab - 1);
        std::string_view path = record.substr(secondTab + 1);
        if (path.starts_with("./")) {
            path.remove_prefix(2);
        }
        // The root itself, and any name that could not be read back as it stands.
        if (path == "." || !listedPathAllowed(path)) {
            continue;
        }
        OstrikFileEntry entry;
        entry.Type = kind == "d" ? "dir" : kind == "l" ? "link" : "file";
        const auto [last, ec] = std::from_chars(size.data(), size.data() + size.size(), entry.Size);
        if (ec != std::errc() || last != size.data() + size.size()) {
            entry.Size = 0;
        }
        entry.Path = std::string(path);
        entries.push_back(std::move(entry));
    }
    sortTree(entries);
    return entries;
}

Result<std::vector<OstrikFileEntry>> scanOstrikSSH(int maxDepth, int maxLines, const OstrikAccessProfile& profile,
                                                   const RemoteLimits& limits, bool* cut)
{
    if (Status given = checkHostAndUser(profile); !given) {
        return given.error();
    }
    if (Status clean = checkArguments(profile, {}); !clean) {
        return clean.error();
    }
    const std::size_t lines = static_cast<std::size_t>(std::max(maxLines, 0)) + 1;
    detail::SSHCommand command{detail::sshScanCommand(root(profile), maxDepth, maxLines), std::nullopt,
                               std::min(kScanOutMax, lines * kScanLineBytes)};
    command.partialAtTotal = cut != nullptr;
    Result<detail::SSHCommandOutput> output = run(profile, std::move(command), limits);
    if (!output) {
        return output.error();
    }
    if (output->cut) {
        *cut = true;
        return parseSSHFindTree(output->out);
    }
    if (cshLogin(*output)) {
        return Error{std::string(kCshLogin)};
    }
    if (std::optional<Error> refused = templateRefusal(*output)) {
        return *refused;
    }
    if (!commandSucceeded(*output)) {
        return Error{"SSH list failed: " + exitText(*output) + ": " + trimmedErr(*output)};
    }
    return parseSSHFindTree(output->out);
}

Result<RemoteFile> readOstrikSSHFile(const RemotePath& path, const OstrikAccessProfile& profile,
                                     const RemoteLimits& limits)
{
    if (Status given = checkHostAndUser(profile); !given) {
        return given.error();
    }
    const std::string& relative = path.text();
    if (Status clean = checkArguments(profile, {relative}); !clean) {
        return clean.error();
    }
    // Besides the file: the two lines before it, the size line (two numbers of
    // at most 20 digits beside its marker) and the end line fit in 128 bytes;
    // then what a login may print.
    detail::SSHCommand command{detail::sshReadCommand(root(profile), relative, limits.open), std::nullopt,
                               kSSHReadCap + 128 + kAfterEndMax};
    command.openLimit = limits.open;
    Result<detail::SSHCommandOutput> output = run(profile, std::move(command), limits);
    if (!output) {
        return output.error();
    }
    if (cshLogin(*output)) {
        return Error{std::string(kCshLogin)};
    }
    if (notOpened(*output)) {
        return Error{std::string(kNotFile)};
    }
    if (std::optional<Error> refused = templateRefusal(*output)) {
        return *refused;
    }
    if (!output->failure && output->exitStatus == kExitNotFile) {
        return Error{std::string(kNotFile)};
    }
    if (output->outOverflow) {
        return Error{std::string(kInvalidRead)};
    }
    if (!commandSucceeded(*output)) {
        return Error{"SSH read failed: " + exitText(*output) + ": " + trimmedErr(*output)};
    }
    constexpr std::string_view kMarks = "__WR_START__\n__WR_OPEN__\n";
    if (!std::string_view(output->out).starts_with(kMarks)) {
        return Error{std::string(kInvalidRead)};
    }
    std::optional<RemoteFile> file = detail::parseSSHReadOutput(std::string_view(output->out).substr(kMarks.size()));
    if (!file) {
        return Error{std::string(kInvalidRead)};
    }
    return std::move(*file);
}

Result<std::string> writeOstrikSSHFile(const RemotePath& path, std::string_view text,
                                       const OstrikAccessProfile& profile, const RemoteLimits& limits, WriteNotes*)
{
    const std::string& relative = path.text();
    const auto name = [](const std::string& companion) {
        const std::size_t slash = companion.rfind('/');
        return slash == std::string::npos ? companion : companion.substr(slash + 1);
    };
    return detail::writeSSHFileNamed(relative, name(ostrikSiblingArtifactPath(relative, "backup")),
                                     name(ostrikSiblingArtifactPath(relative, "tmp")), text, profile, limits);
}

namespace detail {

std::optional<RemoteFile> parseSSHReadOutput(std::string_view out)
{
    constexpr std::string_view kMeta = "__WR_META__\t";
    if (!out.starts_with(kMeta)) {
        return std::nullopt;
    }
    const std::size_t feed = out.find('\n');
    if (feed == std::string_view::npos) {
        return std::nullopt;
    }
    // The size, then, after a tab, the hard-link count.
    const std::string_view fields = out.substr(kMeta.size(), feed - kMeta.size());
    const std::size_t tab = fields.find('\t');
    const auto number = [](std::string_view digits, std::int64_t& value) {
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return ec == std::errc() && end == digits.data() + digits.size();
    };
    RemoteFile file;
    if (!number(fields.substr(0, tab), file.size) ||
        (tab != std::string_view::npos && !number(fields.substr(tab + 1), file.hardLinks))) {
        return std::nullopt;
    }
    const std::string_view rest = out.substr(feed + 1);
    std::size_t length = 0;
    if (file.size > 0) {
        length = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(file.size), kSSHReadCap));
        if (rest.size() < length || !rest.substr(length).starts_with(kEndLine)) {
            return std::nullopt;
        }
    }
    else {
        // No size to count by (none given, or an empty file): the script's end
        // line is the last one, unless the login itself prints one after it.
        length = rest.rfind(kEndLine);
        if (length == std::string_view::npos || length > kSSHReadCap) {
            return std::nullopt;
        }
    }
    file.bytes = std::string(rest.substr(0, length));
    return file;
}

Result<std::string> writeSSHFileNamed(std::string_view relativePath, std::string_view backupName,
                                      std::string_view temporaryName, std::string_view text,
                                      const OstrikAccessProfile& profile, const RemoteLimits& limits)
{
    if (Status given = checkHostAndUser(profile); !given) {
        return given.error();
    }
    const std::string relative = slashPath(relativePath);
    const std::string backup(backupName);
    const std::string temporary(temporaryName);
    if (Status clean = checkArguments(profile, {relative, backup, temporary}); !clean) {
        return clean.error();
    }
    if (backup.empty() || temporary.empty() || backup.find('/') != std::string::npos ||
        temporary.find('/') != std::string::npos) {
        return Error{std::string(kBadArgument)};
    }
    SSHCommand command{sshWriteCommand(root(profile), relative, backup, temporary, text.size(), limits.open), text,
                       kWriteOutMax};
    command.openLimit = limits.open;
    Result<SSHCommandOutput> output = run(profile, std::move(command), limits);
    if (!output) {
        return output.error();
    }
    if (cshLogin(*output)) {
        return Error{std::string(kCshLogin)};
    }
    if (notOpened(*output)) {
        return Error{"SSH write failed: " + std::string(kNotFile)};
    }
    if (std::optional<Error> refused = templateRefusal(*output)) {
        return *refused;
    }
    if (!output->failure && output->exitStatus == kExitExists) {
        return Error{std::string(kExists)};
    }
    if (!output->failure && output->exitStatus == kExitOwner) {
        constexpr std::string_view kOwnerMarker = "__WR_ERR__\towner\t";
        std::string_view owner = refusalLine(output->out);
        owner = owner.starts_with(kOwnerMarker) ? owner.substr(kOwnerMarker.size()) : std::string_view("?");
        return Error{"владелец и группа файла " + std::string(owner) + std::string(kOwnerRefused)};
    }
    if (!commandSucceeded(*output)) {
        // The not-file refusal says so on standard output, not on standard error.
        std::string shown = trimmedErr(*output);
        if (shown.empty() && output->exitStatus == kExitNotFile) {
            shown = std::string(trimSpace(refusalLine(output->out)));
        }
        if (shown.empty() && output->inputFailure) {
            shown = output->inputFailure->message;
        }
        return Error{"SSH write failed: " + exitText(*output) + ": " + shown};
    }
    // The backup lies beside the resolved target: the server names its folder,
    // on the answer's last line.
    constexpr std::string_view kDone = "__WR_OK__\t";
    const std::optional<std::string_view> answer = answerBeforeEnd(output->out);
    const std::string_view done = answer ? lastLine(*answer) : std::string_view();
    const std::string_view shown = done.starts_with(kDone) ? done.substr(kDone.size()) : std::string_view();
    if (shown != backup && !shown.ends_with("/" + backup)) {
        return Error{"SSH write failed: " + std::string(trimSpace(output->out))};
    }
    return std::string(shown);
}

const FileBackend kSSHBackend{
    .loginConfirmed = "SSH/SFTP вход подтверждён",
    .scan = &scanOstrikSSH,
    .read = &readOstrikSSHFile,
    .write = &writeOstrikSSHFile,
};

} // namespace detail

} // namespace orv::assistant
