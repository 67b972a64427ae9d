/*
 * Turns path text from callers and remote listings into slash-separated paths relative to an
 * access profile's root, and uses them to search file trees, pick writable text files and name
 * companion files. Raw text passes through resolveOstrikRemotePath or RemotePath::relative, which
 * return an error or a path with no "." or ".." element; a RemotePath then carries that form on,
 * so lookups taking one skip the slash cleaning that the string overloads do first. The work is on
 * text alone: no file is opened and no link followed, so links are known only from tree entries of
 * type "link".
 */
#include "assistant/paths.h"

#include "assistant/remote_limits.h"
#include "core/text.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <chrono>

#include <sys/random.h>

namespace orv::assistant {

namespace {

constexpr std::string_view kNoFile = "укажи путь к файлу";
constexpr std::string_view kRelativeOnly = "укажи путь относительно root path";
constexpr std::string_view kOutsideRoot = "путь выходит за пределы root path";
constexpr std::string_view kRootItself = "укажи путь к конкретному файлу";
constexpr std::string_view kStayInside = "путь должен оставаться внутри root path";

std::string withSlashes(std::string_view path)
{
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The result is a view into the argument, so the caller must keep the underlying string alive.
// Text made only of slashes gives an empty view.
std::string_view trimSlashes(std::string_view path)
{
    const std::size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos) {
        return {};
    }
    return path.substr(first, path.find_last_not_of('/') - first + 1);
}

// Meaningful only on a path from cleanSlashPath, which moves unresolved ".." elements to the
// front: "a/../../b" is caught once it has become "../b". A name such as "..x" does not count as
// climbing.
bool climbsOut(std::string_view path)
{
    return path == ".." || path.starts_with("../");
}

// Declared early because RemotePath::sibling calls it ahead of its definition further down.
std::string artifactName(std::string base, std::string_view tag);

} // namespace

// Resolves "." and ".." by text with a stack of elements: "a/./b/../c" gives "a/c". Backslashes
// are ordinary characters here, so callers convert them first. The result is never empty: a
// relative path that cancels out gives ".", a rooted one "/".
std::string cleanSlashPath(std::string_view path)
{
    const bool rooted = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." removes the element before it, but not another "..", so "../../a" keeps both.
            // At the top of a rooted path it is dropped, making "/../a" into "/a".
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            }
            else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string cleaned = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            cleaned += '/';
        }
        cleaned += parts[i];
    }
    if (cleaned.empty()) {
        return ".";
    }
    return cleaned;
}

std::string slashPath(std::string_view path)
{
    const std::string slashed = withSlashes(path);
    return std::string(trimSlashes(slashed));
}

// Accepts a path relative to the root or an absolute one beneath it and returns the relative form.
// With root "/var/www", both "a/../b.php" and "/var/www/b.php" give "b.php". Cleaning comes before
// the checks, so ".." inside the path is fine as long as the result stays under the root.
Result<std::string> resolveOstrikRemotePath(std::string_view rootPath, std::string_view path)
{
    const std::string root = cleanRemoteRoot(rootPath);
    const std::string slashed = withSlashes(path);
    const std::string_view wanted = trimSpace(slashed);
    if (wanted.empty()) {
        return makeError(std::string(kNoFile));
    }
    // Without a real root there is nothing to measure an absolute path against, so it is refused
    // before cleaning.
    if (root == "." && wanted.front() == '/') {
        return makeError(std::string(kRelativeOnly));
    }
    std::string cleaned = cleanSlashPath(wanted);
    if (cleaned == "." || cleaned == "/") {
        return makeError(std::string(kNoFile));
    }
    if (climbsOut(cleaned)) {
        return makeError(std::string(kOutsideRoot));
    }
    if (cleaned.front() == '/') {
        if (root.empty() || root == ".") {
            return makeError(std::string(kRelativeOnly));
        }
        if (cleaned == root) {
            return makeError(std::string(kRootItself));
        }
        // The slash at the end of the prefix makes the match stop at an element boundary: with
        // root "/var/www", the path "/var/www2/x" is refused. A root of "/" becomes the prefix
        // "/", not "//".
        std::string prefix(withoutTrailing(root, '/'));
        prefix += '/';
        if (!cleaned.starts_with(prefix)) {
            return makeError(std::string(kStayInside));
        }
        cleaned.erase(0, prefix.size());
    }
    std::string relative(trimSlashes(cleaned));
    if (relative.empty() || climbsOut(relative)) {
        return makeError(std::string(kOutsideRoot));
    }
    return relative;
}

Result<RemotePath> RemotePath::resolve(std::string_view root, std::string_view path)
{
    Result<std::string> resolved = resolveOstrikRemotePath(root, path);
    if (!resolved) {
        return resolved.error();
    }
    return RemotePath(std::move(*resolved));
}

// Stricter than resolve: nothing is collapsed, so "a/../b" and "a//b" are refused where resolve
// would accept them as "b" and "a/b". Slashes at either end are dropped first, and blanks are kept
// as part of the name.
Result<RemotePath> RemotePath::relative(std::string_view relativePath)
{
    std::string slashed = slashPath(relativePath);
    if (slashed.empty()) {
        return makeError(std::string(kNoFile));
    }
    for (std::size_t start = 0;;) {
        const std::size_t slash = slashed.find('/', start);
        const std::string_view part =
            std::string_view(slashed).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") {
            return makeError(std::string(kOutsideRoot));
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return RemotePath(std::move(slashed));
}

// Empty for a file directly under the root. The view points into this object and must not outlive
// it, as with name() and folders().
std::string_view RemotePath::folder() const
{
    const std::size_t slash = relative_.rfind('/');
    return slash == std::string::npos ? std::string_view() : std::string_view(relative_).substr(0, slash);
}

std::string_view RemotePath::name() const
{
    const std::size_t slash = relative_.rfind('/');
    return slash == std::string::npos ? std::string_view(relative_) : std::string_view(relative_).substr(slash + 1);
}

// Lists the parent folders from the root down, without the file name: "a/b/c.txt" gives "a", "b".
// A file directly under the root gives an empty list.
std::vector<std::string_view> RemotePath::folders() const
{
    std::vector<std::string_view> parts;
    std::string_view rest = folder();
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        parts.push_back(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return parts;
}

RemotePath RemotePath::sibling(std::string_view tag) const
{
    // The companion's name is made of the file's name and a fixed pattern with
    // blanks, slashes, backslashes and colons replaced: it stays one element.
    const std::string name = artifactName(std::string(this->name()), tag);
    return RemotePath(folder().empty() ? name : std::string(folder()) + "/" + name);
}

// With an empty or "." root the relative path is returned unchanged. Trailing slashes of the root
// are taken off before one is added, so "/" and "a.txt" give "/a.txt".
std::string RemotePath::joined(std::string_view rootPath) const
{
    const std::string root = cleanRemoteRoot(rootPath);
    if (root.empty() || root == ".") {
        return relative_;
    }
    std::string full(withoutTrailing(root, '/'));
    full += '/';
    full += relative_;
    return full;
}

// Checks a listed path as it stands and repairs nothing, so a leading, trailing or doubled slash
// is refused as an empty element. A backslash is refused because slashPath would turn it into a
// separator and the entry would then name a different path.
bool listedPathAllowed(std::string_view relativePath)
{
    if (relativePath.empty() || hasControlByte(relativePath) || relativePath.find('\\') != std::string_view::npos) {
        return false;
    }
    std::string_view rest = relativePath;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        rest.remove_prefix(slash + 1);
    }
}

// Updates each entry that matches after cleaning, so duplicates stay in step; a path missing from
// the tree changes nothing.
void refreshTreeSize(std::vector<OstrikFileEntry>& tree, std::string_view path, std::int64_t size)
{
    const std::string wanted = slashPath(path);
    for (OstrikFileEntry& entry : tree) {
        if (slashPath(entry.Path) == wanted) {
            entry.Size = size;
        }
    }
}

// Folders come first, then everything else, links included, each group in byte order of the path.
// The sort is stable, so entries with equal paths keep their order.
void sortTree(std::vector<OstrikFileEntry>& tree)
{
    std::stable_sort(tree.begin(), tree.end(), [](const OstrikFileEntry& a, const OstrikFileEntry& b) {
        const bool aDir = a.Type == "dir";
        const bool bDir = b.Type == "dir";
        if (aDir != bDir) {
            return aDir;
        }
        return a.Path < b.Path;
    });
}

namespace {

// The first entry whose path, in the form entries are compared, is `wanted`
// (already in that form).
std::optional<OstrikFileEntry> findCleaned(const std::vector<OstrikFileEntry>& tree, std::string_view wanted)
{
    for (const auto& entry : tree) {
        // Entries come from stored trees, some older than the cleaning rules.
        if (slashPath(entry.Path) == wanted) {
            return entry;
        }
    }
    return std::nullopt;
}

// Looks up each leading part of the path from the top: for "a/b/c" it tries "a", "a/b", then the
// whole path, and returns the first that is a link. Parts absent from the tree are passed over, so
// an empty result means only that the tree shows no link there.
std::optional<OstrikFileEntry> findLinkCleaned(const std::vector<OstrikFileEntry>& tree, std::string_view wanted)
{
    for (std::size_t end = wanted.find('/');; end = wanted.find('/', end + 1)) {
        const std::optional<OstrikFileEntry> entry = findCleaned(tree, wanted.substr(0, end));
        if (entry && entry->Type == "link") {
            return entry;
        }
        // This test must come before the loop's step, which adds one to the position and would
        // wrap round from npos.
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
    }
}

} // namespace

std::optional<OstrikFileEntry> findTreeLinkOnPath(const std::vector<OstrikFileEntry>& tree, std::string_view path)
{
    return findLinkCleaned(tree, slashPath(path));
}

std::optional<OstrikFileEntry> findTreeLinkOnPath(const std::vector<OstrikFileEntry>& tree, const RemotePath& path)
{
    return findLinkCleaned(tree, path.text());
}

std::optional<OstrikFileEntry> findOstrikTreeEntry(const std::vector<OstrikFileEntry>& tree, std::string_view path)
{
    return findCleaned(tree, slashPath(path));
}

std::optional<OstrikFileEntry> findOstrikTreeEntry(const std::vector<OstrikFileEntry>& tree, const RemotePath& path)
{
    return findCleaned(tree, path.text());
}

std::string joinOstrikRemoteRoot(std::string_view rootPath, std::string_view relativePath)
{
    const std::string relative = slashPath(relativePath);
    const std::string root = cleanRemoteRoot(rootPath);
    if (root.empty() || root == ".") {
        return relative;
    }
    std::string full(withoutTrailing(root, '/'));
    full += '/';
    full += relative;
    return full;
}

namespace {

// Whole names are tested first because the extension test would miss them: the extension of ".env"
// is ".env" itself, which is not in the list. Only the text from the last dot counts, so
// "app.min.js" passes and "a.php.bak" does not. Case is ignored.
bool writableTextName(std::string_view fileName)
{
    const std::string name = toLowerText(fileName);
    static constexpr std::array<std::string_view, 4> kNames = {".env", ".htaccess", "robots.txt", "sitemap.xml"};
    if (std::find(kNames.begin(), kNames.end(), name) != kNames.end()) {
        return true;
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    static constexpr std::array<std::string_view, 19> kExtensions = {
        ".js",  ".md",  ".php",  ".txt",  ".tpl",  ".yml",  ".xml",  ".css",   ".cjs",    ".htm",
        ".mjs", ".ini", ".json", ".twig", ".yaml", ".conf", ".html", ".phtml", ".config",
    };
    const std::string_view extension = std::string_view(name).substr(dot);
    return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

} // namespace

bool ostrikWritableTextPath(std::string_view path)
{
    const std::string clean = slashPath(trimSpace(path));
    if (clean.empty()) {
        return false;
    }
    const std::size_t slash = clean.rfind('/');
    return writableTextName(slash == std::string::npos ? std::string_view(clean)
                                                       : std::string_view(clean).substr(slash + 1));
}

// Unlike the string overload, this does not trim blanks: the name is judged exactly as the path
// holds it.
bool ostrikWritableTextPath(const RemotePath& path)
{
    return writableTextName(path.name());
}

namespace {

// ".wrenlet_TAG_BASE_SECONDS_RANDOM", `base` made one element.
std::string artifactName(std::string base, std::string_view tag)
{
    for (char& c : base) {
        if (c == ' ' || c == '/' || c == '\\' || c == ':') {
            c = '_';
        }
    }

    std::array<unsigned char, 8> random{};
    if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size())) {
        // Only a kernel without getrandom gets here; OpenSSL seeds from the OS too.
        (void)RAND_bytes(random.data(), static_cast<int>(random.size()));
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string suffix;
    // Two hex digits per byte, high half first: 0x3f adds "3f", and the eight bytes make 16
    // characters.
    for (const unsigned char byte : random) {
        suffix += kHex[byte >> 4];
        suffix += kHex[byte & 0xF];
    }
    const long long seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::string name = printfText(".wrenlet_%s_%s_%lld", std::string(tag).c_str(), base.c_str(), seconds);
    name += '_';
    name += suffix;
    return name;
}

} // namespace

// The folder comes from the cleaned path, so the result has no leading slash even for an absolute
// argument: "/var/www/a.php" gives a name under "var/www". A trailing slash is ignored, so "a/b/"
// yields a companion of "b" inside "a".
std::string ostrikSiblingArtifactPath(std::string_view path, std::string_view tag)
{
    std::string folder = slashPath(path);
    const std::size_t lastSlash = folder.rfind('/');
    folder = lastSlash == std::string::npos ? std::string() : folder.substr(0, lastSlash);
    if (folder == ".") {
        folder.clear();
    }

    std::string base;
    // An empty path and one made only of slashes have no last element, so they get "." and "/" as
    // base; artifactName then turns the "/" into "_".
    if (path.empty()) {
        base = ".";
    }
    else {
        const std::string_view stripped = withoutTrailing(path, '/');
        if (stripped.empty()) {
            base = "/";
        }
        else {
            const std::size_t slash = stripped.rfind('/');
            base = std::string(slash == std::string_view::npos ? stripped : stripped.substr(slash + 1));
        }
    }
    const std::string name = artifactName(std::move(base), tag);
    return folder.empty() ? name : folder + "/" + name;
}

} // namespace orv::assistant
