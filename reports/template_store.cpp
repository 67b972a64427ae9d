/*
 * Maps template ids to file names and keeps user audit templates on disk as indented JSON, falling
 * back to the template built into the code. Loading, saving and deleting pass the id through
 * safeTemplateID before a path is built, so the three agree on which file an id means. Files are
 * read through decodeTemplateFile; the listing shows what could be read from a bad file, while
 * loading rejects it. Saving fills blank fields, makes the folders, then replaces the file of a
 * given id or claims a free generated name. The state kept in memory between calls is the id
 * clock, guarded by clockMutex.
 */
#include "reports/template_store.h"

#include "core/atomic_file.h"
#include "core/config_dir.h"
#include "core/file_read.h"
#include "core/json.h"
#include "core/text.h"
#include "core/time_format.h"
#include "reports/detail/report_texts.h"

#include <re2/re2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;
constexpr std::size_t kMaxIDBytes = 80;
// Generated ids are unique to the second; this many saves within one second
// would have to race for the same stamp before a save gives up.
constexpr int kMaxGeneratedSuffix = 1000;

// Guards the function held in clockSlot; take it around each read or replacement of that slot.
std::mutex clockMutex;
TemplateClock& clockSlot()
{
    static TemplateClock clock;
    return clock;
}

std::chrono::system_clock::time_point templateNow()
{
    TemplateClock clock;
    {
        // The clock is copied under the lock and called after the lock is released. A clock that
        // itself calls setTemplateClock would otherwise block on this non-recursive mutex.
        std::lock_guard lock(clockMutex);
        clock = clockSlot();
    }
    // An empty std::function tests false; calling it would throw, so it stands for the system
    // clock.
    return clock ? clock() : std::chrono::system_clock::now();
}

std::string newTemplateID()
{
    return "template_" + compactStamp(templateNow());
}

// The pattern is compiled once, on first use. Latin-1 matching counts every
// byte as a character, so a run of multi-byte letters or of invalid bytes
// becomes one "_" just as a run of ASCII punctuation does.
const RE2& templateIDPattern()
{
    static const RE2 pattern = [] {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        return RE2("[^a-zA-Z0-9_-]+", options);
    }();
    return pattern;
}

bool isPathSeparator(char c)
{
    return c == '/' || c == '\\';
}

// The last element of a path in which both separators count and a leading drive
// name is dropped.
std::string_view lastPathElement(std::string_view path)
{
    if (path.empty()) {
        // safeTemplateID turns this "." into "_" and then trims it away, so a blank id ends up as
        // an empty one.
        return ".";
    }
    // Trailing separators go first, so "a/b/" yields "b" and not an empty element.
    while (!path.empty() && isPathSeparator(path.back())) {
        path.remove_suffix(1);
    }
    // The drive name is dropped before the separator search because "C:report" has no separator to
    // cut at; it yields "report".
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
        path.remove_prefix(2);
    }
    const auto cut = std::find_if(path.rbegin(), path.rend(), isPathSeparator);
    // The search runs backwards, so rend() - cut counts the bytes up to and including the last
    // separator, or 0 when there is none. For "a/bc" it is 2, which leaves "bc".
    path.remove_prefix(static_cast<std::size_t>(path.rend() - cut));
    if (path.empty()) {
        return "/"; // the path held only separators
    }
    return path;
}

// The error code comes in as an argument because building the message may itself change errno.
Error systemError(std::string_view what, const fs::path& path, int code)
{
    std::string message(what);
    message += ' ';
    message += path.string();
    message += ": ";
    message += std::strerror(code);
    return makeError(std::move(message));
}

// Creates `folder` and every missing parent with mode 0755 (before the umask).
Status makeFolders(const fs::path& folder)
{
    std::vector<fs::path> missing;
    std::error_code ec;
    // Walks up from the wanted folder and collects what is missing until a directory is found. A
    // relative path ends the walk when its parent becomes empty.
    for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
        if (fs::is_directory(at, ec)) {
            break;
        }
        missing.push_back(at);
        // The parent of a root is the root itself, so without this test the walk would never end
        // there.
        if (at == at.parent_path()) {
            break;
        }
    }
    // The list runs from the innermost folder outwards, and mkdir needs an existing parent, so it
    // is worked through in reverse.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), kFolderMode) != 0) {
            // errno is saved first because the is_directory call below may overwrite it. EEXIST is
            // accepted when a directory is now there, as when a concurrent save created it after
            // the walk above.
            const int error = errno;
            if (error != EEXIST || !fs::is_directory(*it, ec)) {
                return systemError("mkdir", *it, error);
            }
        }
    }
    return ok();
}

fs::path templateFilePath(const std::string& safeID)
{
    return auditTemplatesDir() / (safeID + ".json");
}

// Decodes a template file. A file that fails is still decoded as far as it can
// be (fields of the wrong kind skipped, nothing at all when the JSON is
// malformed), for the listing; the strict reader's error is returned.
Status decodeTemplateFile(std::string_view text, AuditTemplate& out)
{
    out = AuditTemplate{};
    Status strict = json::decodeStrict(text, out);
    if (strict) {
        return strict;
    }
    // The strict attempt may have filled some fields before it failed, so the lenient one starts
    // from a blank template.
    out = AuditTemplate{};
    (void)json::decodeLenient(text, out);
    return strict;
}

// Runs before the template is written. Name and blocks matter most, since validAuditTemplate,
// which loading applies, rejects a template that lacks either.
void applySaveDefaults(AuditTemplate& tpl)
{
    if (isBlank(tpl.Name)) {
        tpl.Name = report_texts::kNewTemplateName;
    }
    if (isBlank(tpl.Version)) {
        tpl.Version = "1.0";
    }
    if (isBlank(tpl.Language)) {
        tpl.Language = "ru";
    }
    if (tpl.Blocks.empty()) {
        tpl.Blocks = defaultTechnicalAuditTemplate().Blocks;
    }
}

// Writes the template under a generated id, moving on to the next suffix while
// the name is taken. The id inside the file always matches its name.
Result<AuditTemplate> storeUnderNewName(AuditTemplate tpl)
{
    // The base must already have passed safeTemplateID, since it goes into the path unchecked
    // here; the suffix adds only "_" and digits.
    const std::string base = tpl.ID;
    for (int n = 1; n <= kMaxGeneratedSuffix; ++n) {
        tpl.ID = n == 1 ? base : base + "_" + std::to_string(n);
        // The id is part of the JSON, so the text is built anew for each candidate name.
        Result<std::string> text = json::toIndented(tpl);
        if (!text) {
            return text.error();
        }
        Result<bool> written = writeNewFileAtomic(templateFilePath(tpl.ID), *text, kFileMode);
        if (!written) {
            return written.error();
        }
        // False means that the name is taken, which is no error: the loop goes on from
        // "template_X" to "template_X_2", then "template_X_3".
        if (*written) {
            return tpl;
        }
    }
    return makeError("no free template id for " + base);
}

} // namespace

fs::path auditTemplatesDir()
{
    return wrenletConfigDir() / "templates";
}

fs::path activeTemplatePath()
{
    return wrenletConfigDir() / "active_template.txt";
}

Status ensureTemplateDir()
{
    if (Status made = makeFolders(auditTemplatesDir()); !made) {
        return made;
    }
    return makeFolders(wrenletConfigDir());
}

std::string activeTemplateID()
{
    Result<std::string> text = readRegularFile(activeTemplatePath());
    if (!text) {
        return std::string(kBuiltInTemplateID);
    }
    // Trimming lets a file that ends in a newline still compare equal to an id.
    const std::string_view id = trimSpace(*text);
    return id.empty() ? std::string(kBuiltInTemplateID) : std::string(id);
}

Status setActiveTemplateID(std::string_view id)
{
    std::string trimmed(trimSpace(id));
    if (trimmed.empty()) {
        trimmed = kBuiltInTemplateID;
    }
    if (trimmed != kBuiltInTemplateID) {
        // Loaded only as a check, before anything is written, so a bad id leaves the previous
        // choice in place.
        if (Result<AuditTemplate> loaded = loadUserAuditTemplate(trimmed); !loaded) {
            return loaded.error();
        }
    }
    if (Status made = ensureTemplateDir(); !made) {
        return made;
    }
    return writeFileAtomic(activeTemplatePath(), trimmed, kFileMode);
}

AuditTemplate activeAuditTemplate()
{
    const std::string id = activeTemplateID();
    if (id == kBuiltInTemplateID) {
        return defaultTechnicalAuditTemplate();
    }
    Result<AuditTemplate> loaded = loadUserAuditTemplate(id);
    if (!loaded || !validAuditTemplate(*loaded)) {
        return defaultTechnicalAuditTemplate();
    }
    // The explicit move is needed because *loaded is not a plain local variable, and returning it
    // would copy the whole template.
    return std::move(*loaded);
}

std::vector<TemplateListItem> listAuditTemplates()
{
    const std::string activeID = activeTemplateID();
    std::vector<TemplateListItem> items;

    const AuditTemplate builtIn = defaultTechnicalAuditTemplate();
    TemplateListItem first;
    first.ID = builtIn.ID;
    first.Name = builtIn.Name;
    first.Description = builtIn.Description;
    first.Version = builtIn.Version;
    first.Language = builtIn.Language;
    first.BuiltIn = true;
    first.Active = activeID == builtIn.ID;
    items.push_back(std::move(first));

    (void)ensureTemplateDir();
    std::vector<fs::path> files;
    std::error_code ec;
    // Errors go to ec through increment, where ++ could throw. The first one ends the scan, and
    // the files found so far are still listed.
    for (fs::directory_iterator it(auditTemplatesDir(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code kindError;
        // The length test comes first because name.size() - 5 would wrap around for a shorter name
        // and make compare throw.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0 || it->is_directory(kindError)) {
            continue;
        }
        files.push_back(it->path());
    }
    // Directory iteration has no defined order, so the paths are sorted by their bytes to give a
    // stable list.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

    for (const fs::path& file : files) {
        TemplateListItem item;
        item.Path = file.string();
        const std::string name = file.filename().string();
        const std::string stem = name.substr(0, name.size() - 5);
        item.ID = stem;
        Result<std::string> text = readRegularFile(file);
        if (!text) {
            item.Error = text.error().message;
            items.push_back(std::move(item));
            continue;
        }
        AuditTemplate tpl;
        // There is no continue here, unlike after a failed read: the entry keeps its error and
        // also shows the fields that the lenient pass recovered.
        if (Status decoded = decodeTemplateFile(*text, tpl); !decoded) {
            item.Error = decoded.error().message;
        }
        if (isBlank(tpl.ID)) {
            tpl.ID = stem;
        }
        item.ID = tpl.ID;
        item.Name = tpl.Name;
        item.Description = tpl.Description;
        item.Version = tpl.Version;
        item.Language = tpl.Language;
        item.Active = tpl.ID == activeID;
        items.push_back(std::move(item));
    }
    return items;
}

Result<StoredTemplate> getAuditTemplate(std::string_view id)
{
    const std::string_view trimmed = trimSpace(id);
    if (trimmed.empty() || trimmed == kBuiltInTemplateID) {
        return StoredTemplate{defaultTechnicalAuditTemplate(), true};
    }
    Result<AuditTemplate> loaded = loadUserAuditTemplate(trimmed);
    if (!loaded) {
        return loaded.error();
    }
    return StoredTemplate{std::move(*loaded), false};
}

Result<AuditTemplate> loadUserAuditTemplate(std::string_view id)
{
    const std::string safeID = safeTemplateID(id);
    if (safeID.empty() || safeID == kBuiltInTemplateID) {
        return makeError(std::string(kUserTemplateIDRequired));
    }
    Result<std::string> text = readRegularFile(templateFilePath(safeID));
    if (!text) {
        return text.error();
    }
    AuditTemplate tpl;
    if (Status decoded = decodeTemplateFile(*text, tpl); !decoded) {
        return decoded.error();
    }
    // Must come before the validity check, which refuses a blank id.
    if (isBlank(tpl.ID)) {
        tpl.ID = safeID;
    }
    if (!validAuditTemplate(tpl)) {
        return makeError(std::string(kTemplateInvalid));
    }
    return tpl;
}

Result<AuditTemplate> saveAuditTemplate(AuditTemplate tpl)
{
    // Remembered before the id is filled in, because afterwards a generated id looks like one the
    // caller gave, and only a generated one may move on to a suffix.
    const bool generated = isBlank(tpl.ID);
    if (generated) {
        tpl.ID = newTemplateID();
    }
    tpl.ID = safeTemplateID(tpl.ID);
    // An id made only of punctuation, such as "--", is empty by now and is refused with the same
    // message. Nothing has been created on disk at this point.
    if (tpl.ID.empty() || tpl.ID == kBuiltInTemplateID) {
        return makeError(std::string(kTemplateOverwriteRefused));
    }
    applySaveDefaults(tpl);
    if (Status made = ensureTemplateDir(); !made) {
        return made.error();
    }
    if (generated) {
        return storeUnderNewName(std::move(tpl));
    }
    Result<std::string> text = json::toIndented(tpl);
    if (!text) {
        return text.error();
    }
    if (Status written = writeFileAtomic(templateFilePath(tpl.ID), *text, kFileMode); !written) {
        return written.error();
    }
    return tpl;
}

Result<AuditTemplate> duplicateAuditTemplate(std::string_view id, std::string_view name)
{
    Result<StoredTemplate> source = getAuditTemplate(id);
    if (!source) {
        return source.error();
    }
    // getAuditTemplate hands out a template of its own, so taking it apart here changes neither
    // the stored file nor the built-in one.
    AuditTemplate copy = std::move(source->tpl);
    copy.ID.clear(); // saving gives it a new id
    const std::string_view givenName = trimSpace(name);
    if (!givenName.empty()) {
        copy.Name = givenName;
    }
    else {
        copy.Name = std::string(trimSpace(copy.Name)) + std::string(report_texts::kCopySuffix);
    }
    copy.Description = report_texts::kCopyDescription;
    return saveAuditTemplate(std::move(copy));
}

// A file that does not exist is reported as an error, and the active template is then left alone.
Status deleteAuditTemplate(std::string_view id)
{
    const std::string safeID = safeTemplateID(id);
    if (safeID.empty() || safeID == kBuiltInTemplateID) {
        return makeError(std::string(kTemplateDeleteRefused));
    }
    const fs::path file = templateFilePath(safeID);
    if (::unlink(file.c_str()) != 0) {
        return systemError("remove", file, errno);
    }
    // The result is ignored because the file is already gone. Should the reset fail,
    // activeAuditTemplate still falls back to the built-in template when the id no longer loads.
    if (activeTemplateID() == safeID) {
        (void)setActiveTemplateID(kBuiltInTemplateID);
    }
    return ok();
}

bool validAuditTemplate(const AuditTemplate& tpl)
{
    return !isBlank(tpl.ID) && !isBlank(tpl.Name) && !tpl.Blocks.empty();
}

// For example, "C:\tpl\My report!.json" gives the element "My report!.json", then "My report!",
// then "My_report_" and finally "My_report". The result is empty when no letter or digit is left,
// and callers must test for that.
std::string safeTemplateID(std::string_view id)
{
    std::string_view element = lastPathElement(trimSpace(id));
    if (element.size() > 4 && element.ends_with(".json")) {
        element.remove_suffix(5);
    }
    std::string safe(element);
    RE2::GlobalReplace(&safe, templateIDPattern(), "_");
    const std::size_t first = safe.find_first_not_of("_-");
    if (first == std::string::npos) {
        return {};
    }
    const std::size_t last = safe.find_last_not_of("_-");
    safe = safe.substr(first, last - first + 1);
    // Only ASCII is left after the replacement, so cutting at a byte count cannot split a
    // character.
    if (safe.size() > kMaxIDBytes) {
        safe.resize(kMaxIDBytes);
    }
    return safe;
}

TemplateClock setTemplateClock(TemplateClock clock)
{
    // The lock is held until the old clock has been moved into the return value.
    std::lock_guard lock(clockMutex);
    return std::exchange(clockSlot(), std::move(clock));
}

} // namespace orv
