/*
 * Maps the assistant's records to JSON keys, brings them into one regular form, and makes the
 * copies of access profiles that carry no secrets. Each jsonFields overload hands out one shared
 * constant table, picked by the tag type of its argument. The normalizers take a record by value,
 * change that copy and return it; those for a preview, a diff and an apply result return nothing
 * when the file path comes out empty. Profile normalisation depends on its order: explicit values
 * first, then what the site URL supplies, then defaults. The ID counter is the one piece of
 * changing shared state here, and it is atomic.
 */
#include "assistant/store.h"

#include "assistant/detail/backend.h"
#include "assistant/paths.h"
#include "assistant/text.h"
#include "core/text.h"
#include "core/time_format.h"
#include "net/url.h"
#include "store/audit_store.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <utility>

namespace orv::assistant {

using json::field;
using json::Presence;

// The tag argument carries no data; its type alone selects the overload. A function-local static
// is built on the first call, and C++ makes that first call thread-safe, so later callers share
// the same table.
const json::Fields<OstrikTask>& jsonFields(json::Tag<OstrikTask>)
{
    using R = OstrikTask;
    static const json::Fields<R> fields{
        field<&R::ID>("id"),
        field<&R::CreatedAt>("created_at"),
        field<&R::UpdatedAt>("updated_at"),
        field<&R::Status>("status"),
        field<&R::SourceTab, Presence::OmitEmpty>("source_tab"),
        field<&R::BaseURL, Presence::OmitEmpty>("base_url"),
        field<&R::URL, Presence::OmitEmpty>("url"),
        field<&R::Title>("title"),
        field<&R::Severity>("severity"),
        field<&R::Code, Presence::OmitEmpty>("code"),
        field<&R::Description, Presence::OmitEmpty>("description"),
        field<&R::HowToFix, Presence::OmitEmpty>("how_to_fix"),
        field<&R::AffectedURLs, Presence::OmitEmpty>("affected_urls"),
        field<&R::Evidence, Presence::OmitEmpty>("evidence"),
        field<&R::Plan, Presence::OmitEmpty>("plan"),
        field<&R::Verification, Presence::OmitEmpty>("verification"),
    };
    return fields;
}

const json::Fields<OstrikMessage>& jsonFields(json::Tag<OstrikMessage>)
{
    using R = OstrikMessage;
    static const json::Fields<R> fields{
        field<&R::ID>("id"),     field<&R::CreatedAt>("created_at"),
        field<&R::Role>("role"), field<&R::TaskID, Presence::OmitEmpty>("task_id"),
        field<&R::Text>("text"),
    };
    return fields;
}

const json::Fields<OstrikState>& jsonFields(json::Tag<OstrikState>)
{
    using R = OstrikState;
    // Both lists ask for NullWhenEmpty, unlike the optional fields of a task or message, which ask
    // for OmitEmpty. Readers of the output may depend on that difference, so don't swap the two.
    static const json::Fields<R> fields{
        field<&R::Tasks, Presence::NullWhenEmpty>("tasks"),
        field<&R::Messages, Presence::NullWhenEmpty>("messages"),
    };
    return fields;
}

const json::Fields<OstrikFileEntry>& jsonFields(json::Tag<OstrikFileEntry>)
{
    using R = OstrikFileEntry;
    static const json::Fields<R> fields{
        field<&R::Path>("path"),
        field<&R::Type>("type"),
        field<&R::Size, Presence::OmitEmpty>("size"),
    };
    return fields;
}

// The table includes secret, private_key and passphrase, so a profile written through it carries
// them unless it went through maskOstrikAccessProfiles first. Unreadable, which that function
// resets, has no entry here.
const json::Fields<OstrikAccessProfile>& jsonFields(json::Tag<OstrikAccessProfile>)
{
    using R = OstrikAccessProfile;
    static const json::Fields<R> fields{
        field<&R::ID>("id"),
        field<&R::CreatedAt>("created_at"),
        field<&R::UpdatedAt>("updated_at"),
        field<&R::Name>("name"),
        field<&R::Kind>("kind"),
        field<&R::SiteURL>("site_url"),
        field<&R::AdminURL, Presence::OmitEmpty>("admin_url"),
        field<&R::Host, Presence::OmitEmpty>("host"),
        field<&R::Port, Presence::OmitEmpty>("port"),
        field<&R::RootPath, Presence::OmitEmpty>("root_path"),
        field<&R::Username, Presence::OmitEmpty>("username"),
        field<&R::AuthMode, Presence::OmitEmpty>("auth_mode"),
        field<&R::Secret, Presence::OmitEmpty>("secret"),
        field<&R::PrivateKey, Presence::OmitEmpty>("private_key"),
        field<&R::Passphrase, Presence::OmitEmpty>("passphrase"),
        field<&R::SecretConfigured, Presence::OmitEmpty>("secret_configured"),
        field<&R::KeyConfigured, Presence::OmitEmpty>("key_configured"),
        field<&R::Status, Presence::OmitEmpty>("status"),
        field<&R::LastTestAt, Presence::OmitEmpty>("last_test_at"),
        field<&R::LastTestMessage, Presence::OmitEmpty>("last_test_message"),
        field<&R::LastScanAt, Presence::OmitEmpty>("last_scan_at"),
        field<&R::Tree, Presence::OmitEmpty>("tree"),
    };
    return fields;
}

const json::Fields<OstrikFilePreview>& jsonFields(json::Tag<OstrikFilePreview>)
{
    using R = OstrikFilePreview;
    static const json::Fields<R> fields{
        field<&R::ProfileID, Presence::OmitEmpty>("profile_id"),
        field<&R::Path>("path"),
        field<&R::Type, Presence::OmitEmpty>("type"),
        field<&R::Size, Presence::OmitEmpty>("size"),
        field<&R::ReadAt, Presence::OmitEmpty>("read_at"),
        field<&R::Binary, Presence::OmitEmpty>("binary"),
        field<&R::Truncated, Presence::OmitEmpty>("truncated"),
        field<&R::Content, Presence::OmitEmpty>("content"),
        field<&R::Summary, Presence::OmitEmpty>("summary"),
        field<&R::LineCount, Presence::OmitEmpty>("line_count"),
        field<&R::CharCount, Presence::OmitEmpty>("char_count"),
        field<&R::NotUTF8, Presence::OmitEmpty>("not_utf8"),
        field<&R::LineEndings, Presence::OmitEmpty>("line_endings"),
        field<&R::ModeUnknown, Presence::OmitEmpty>("mode_unknown"),
        field<&R::HardLinks, Presence::OmitEmpty>("hard_links"),
    };
    return fields;
}

// The diff carries both whole texts as well as the unified diff, each under its own key. The
// shorter OstrikSuggestedDiff table uses "content" where this one uses "proposed_content", so the
// two shapes are not interchangeable.
const json::Fields<OstrikProposedDiff>& jsonFields(json::Tag<OstrikProposedDiff>)
{
    using R = OstrikProposedDiff;
    static const json::Fields<R> fields{
        field<&R::ID>("id"),
        field<&R::TaskID, Presence::OmitEmpty>("task_id"),
        field<&R::ProfileID, Presence::OmitEmpty>("profile_id"),
        field<&R::FilePath>("file_path"),
        field<&R::Status>("status"),
        field<&R::CreatedAt, Presence::OmitEmpty>("created_at"),
        field<&R::ApprovedAt, Presence::OmitEmpty>("approved_at"),
        field<&R::AppliedAt, Presence::OmitEmpty>("applied_at"),
        field<&R::SourceReadAt, Presence::OmitEmpty>("source_read_at"),
        field<&R::SourceSize, Presence::OmitEmpty>("source_size"),
        field<&R::SourceHash, Presence::OmitEmpty>("source_hash"),
        field<&R::ProposedHash, Presence::OmitEmpty>("proposed_hash"),
        field<&R::SourceContent, Presence::OmitEmpty>("source_content"),
        field<&R::ProposedContent, Presence::OmitEmpty>("proposed_content"),
        field<&R::UnifiedDiff, Presence::OmitEmpty>("unified_diff"),
        field<&R::Summary, Presence::OmitEmpty>("summary"),
        field<&R::Risks, Presence::OmitEmpty>("risks"),
        field<&R::Checks, Presence::OmitEmpty>("checks"),
        field<&R::ProviderReply, Presence::OmitEmpty>("provider_reply"),
        field<&R::LastError, Presence::OmitEmpty>("last_error"),
    };
    return fields;
}

const json::Fields<OstrikApplyResult>& jsonFields(json::Tag<OstrikApplyResult>)
{
    using R = OstrikApplyResult;
    static const json::Fields<R> fields{
        field<&R::DiffID, Presence::OmitEmpty>("diff_id"),
        field<&R::TaskID, Presence::OmitEmpty>("task_id"),
        field<&R::ProfileID, Presence::OmitEmpty>("profile_id"),
        field<&R::FilePath, Presence::OmitEmpty>("file_path"),
        field<&R::AppliedAt, Presence::OmitEmpty>("applied_at"),
        field<&R::BackupPath, Presence::OmitEmpty>("backup_path"),
        field<&R::SmokeURL, Presence::OmitEmpty>("smoke_url"),
        field<&R::SmokeStatusCode, Presence::OmitEmpty>("smoke_status_code"),
        field<&R::SmokeOK, Presence::OmitEmpty>("smoke_ok"),
        field<&R::SmokeMessage, Presence::OmitEmpty>("smoke_message"),
        field<&R::Error, Presence::OmitEmpty>("error"),
    };
    return fields;
}

// The profiles nested here use the table of OstrikAccessProfile, secret fields included. Whoever
// sends this state to the page has to put masked profiles into it.
const json::Fields<OstrikAccessState>& jsonFields(json::Tag<OstrikAccessState>)
{
    using R = OstrikAccessState;
    static const json::Fields<R> fields{
        field<&R::Profiles, Presence::NullWhenEmpty>("profiles"),
        field<&R::ActiveID>("active_id"),
        field<&R::SelectedFile, Presence::OmitEmpty>("selected_file"),
        field<&R::ProposedDiff, Presence::OmitEmpty>("proposed_diff"),
        field<&R::LastApply, Presence::OmitEmpty>("last_apply"),
    };
    return fields;
}

const json::Fields<OstrikSuggestedDiff>& jsonFields(json::Tag<OstrikSuggestedDiff>)
{
    using R = OstrikSuggestedDiff;
    static const json::Fields<R> fields{
        field<&R::FilePath, Presence::OmitEmpty>("file_path"),
        field<&R::Summary, Presence::OmitEmpty>("summary"),
        field<&R::Risks, Presence::OmitEmpty>("risks"),
        field<&R::Checks, Presence::OmitEmpty>("checks"),
        field<&R::UnifiedDiff, Presence::OmitEmpty>("unified_diff"),
        field<&R::Content, Presence::OmitEmpty>("content"),
    };
    return fields;
}

const json::Fields<OstrikServiceResponse>& jsonFields(json::Tag<OstrikServiceResponse>)
{
    using R = OstrikServiceResponse;
    static const json::Fields<R> fields{
        field<&R::OK>("ok"),
        field<&R::Mode>("mode"),
        field<&R::Provider, Presence::OmitEmpty>("provider"),
        field<&R::Model, Presence::OmitEmpty>("model"),
        field<&R::Reply>("reply"),
        field<&R::Plan, Presence::OmitEmpty>("plan"),
        field<&R::Verification, Presence::OmitEmpty>("verification"),
        field<&R::ProposedDiff, Presence::OmitEmpty>("proposed_diff"),
        field<&R::Error, Presence::OmitEmpty>("error"),
    };
    return fields;
}

namespace {

// Reads the clock afresh on each call, so two stamps filled in during one normalisation can differ
// slightly.
std::string nowRFC3339()
{
    return rfc3339Local(std::chrono::system_clock::now());
}

// A record's path as the assistant keeps it: "/" separators, no leading or
// trailing "/".
std::string cleanRecordPath(std::string_view path)
{
    // Trimming comes before the slashes are stripped, so blanks outside the path go, while a blank
    // just inside a leading slash stays part of the name.
    std::string text(trimSpace(path));
    std::replace(text.begin(), text.end(), '\\', '/');
    const std::size_t first = text.find_first_not_of('/');
    // Blank text and text made only of slashes both end here as an empty path. The record
    // normalizers take an empty FilePath as the sign to drop the whole record.
    if (first == std::string::npos) {
        return std::string();
    }
    // A character other than "/" is known to exist by now, so this search can't fail. For "/a/b/"
    // first is 1 and last is 3, so three characters are kept: "a/b". Slashes inside the path are
    // not touched.
    const std::size_t last = text.find_last_not_of('/');
    return text.substr(first, last - first + 1);
}

std::string trimmed(std::string_view text)
{
    return std::string(trimSpace(text));
}

void trimInPlace(std::string& text)
{
    // trimmed() builds a separate string before the assignment, so the text is not overwritten
    // while a view into it is still being read.
    text = trimmed(text);
}

} // namespace

// ---------------------------------------------------------------------------
// Ids and the current audit

std::string newOstrikID(std::string_view prefix)
{
    // Holds the last number given out, shared by every prefix and every thread of the process. It
    // starts at zero in each run, so uniqueness across runs rests on the clock alone.
    static std::atomic<std::int64_t> last{0};
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Relaxed order is enough, because only the counter's own value matters and no other data is
    // published through it.
    std::int64_t previous = last.load(std::memory_order_relaxed);
    std::int64_t next = 0;
    do {
        // Takes the clock unless it has not moved past the last number. With last at 100 and a
        // clock of 90 or 100 the result is 101; with a clock of 250 it is 250. Numbers therefore
        // keep rising within a run even when the system clock is set back.
        next = std::max(now, previous + 1);
    } while (!last.compare_exchange_weak(previous, next, std::memory_order_relaxed));
    std::string id(prefix);
    id += '_';
    id += std::to_string(next);
    return id;
}

std::string currentAuditBaseURL(const AppState& state)
{
    // The base URL in siteInfo wins, and the audit's own baseURL serves only when that one is
    // empty. The lambda has no declared return type, so it returns a string by value, not a
    // reference into the audit data.
    return state.read(
        [](const AuditData& data) { return data.siteInfo.BaseURL.empty() ? data.baseURL : data.siteInfo.BaseURL; });
}

// ---------------------------------------------------------------------------
// Normalisation

std::string normalizeOstrikSiteURL(std::string_view siteURL)
{
    std::string text = trimmed(siteURL);
    if (text.empty()) {
        return text;
    }
    if (text.find("://") == std::string::npos) {
        text.insert(0, "https://");
    }
    Result<ParsedURL> parsed = parseURL(text);
    // Text that doesn't parse or names no host is kept, apart from its trailing slash, so what the
    // user typed is not lost.
    if (!parsed || parsed->hostNoPort().empty()) {
        return std::string(withoutTrailing(text, '/'));
    }
    parsed->path = std::string(withoutTrailing(parsed->path, '/'));
    parsed->fragment.clear();
    return std::string(withoutTrailing(parsed->text(), '/'));
}

std::string cleanRemoteRoot(std::string_view root)
{
    std::string text(root);
    std::replace(text.begin(), text.end(), '\\', '/');
    text = trimmed(text);
    // Empty stays empty rather than becoming ".", because normalizeOstrikAccessProfile must still
    // tell an unset root from a given one in order to take the root from the site URL.
    if (text.empty()) {
        return text;
    }
    const std::string cleaned = cleanSlashPath(text);
    // A root that cleans to "/" becomes ".", the same value a profile without a root ends up with.
    // As "." is not empty, a root given as "/" also keeps the site URL's path from being used.
    return cleaned == "/" ? std::string(".") : cleaned;
}

std::vector<std::string> trimOstrikStringList(const std::vector<std::string>& items)
{
    // Order and duplicates are kept; only items that are blank after trimming are left out.
    std::vector<std::string> kept;
    for (const auto& item : items) {
        std::string text = trimmed(item);
        if (!text.empty()) {
            kept.push_back(std::move(text));
        }
    }
    return kept;
}

OstrikAccessProfile normalizeOstrikAccessProfile(OstrikAccessProfile profile)
{
    // ID and both time stamps are filled only when empty, so normalising a stored profile again
    // keeps them. A caller that changes a profile has to set UpdatedAt itself.
    if (profile.ID.empty()) {
        profile.ID = newOstrikID("oa");
    }
    if (profile.CreatedAt.empty()) {
        profile.CreatedAt = nowRFC3339();
    }
    if (profile.UpdatedAt.empty()) {
        profile.UpdatedAt = nowRFC3339();
    }
    // Kind is lowered and defaulted before the site URL is looked at, so the URL's scheme can
    // still replace it further down.
    profile.Kind = toLowerText(trimSpace(profile.Kind));
    if (profile.Kind.empty()) {
        profile.Kind = "ftp";
    }
    trimInPlace(profile.Name);
    trimInPlace(profile.AdminURL);
    trimInPlace(profile.Host);
    trimInPlace(profile.Username);
    profile.SiteURL = normalizeOstrikSiteURL(profile.SiteURL);
    profile.RootPath = cleanRemoteRoot(profile.RootPath);
    profile.AuthMode = toLowerText(trimSpace(profile.AuthMode));
    if (profile.AuthMode.empty()) {
        profile.AuthMode = "password";
    }
    trimInPlace(profile.Secret);
    trimInPlace(profile.PrivateKey);
    trimInPlace(profile.Passphrase);

    if (profile.Host.empty() && !profile.SiteURL.empty()) {
        if (Result<ParsedURL> site = parseURL(profile.SiteURL); site) {
            profile.Host = std::string(site->hostNoPort());
            if (profile.Port == 0 && !site->port().empty()) {
                std::int64_t port = 0;
                const std::string_view digits = site->port();
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
                // The digits must be consumed to the end without error; otherwise the port is 0,
                // which the default port step below picks up.
                profile.Port = (ec == std::errc() && end == digits.data() + digits.size()) ? port : 0;
            }
            const std::string path = site->decodedPath();
            // A bare "/" counts as no path, since an address usually ends that way without meaning
            // a folder.
            if (profile.RootPath.empty() && !path.empty() && path != "/") {
                profile.RootPath = cleanRemoteRoot(path);
            }
            // An ftp, sftp or ssh URL names its kind; an http one names none.
            if (const detail::ProfileKind* kind = detail::findProfileKind(site->scheme);
                kind != nullptr && kind->files != nullptr) {
                // This replaces even a kind the profile already had. It must run before the
                // default port is looked up: an sftp URL without a port should get the port of
                // sftp, not that of the earlier kind.
                profile.Kind = site->scheme;
            }
        }
    }
    // Covers an unset port, a negative one and one that failed to parse. A kind that isn't found,
    // or has no default port, leaves the value as it was.
    if (profile.Port < 1) {
        if (const detail::ProfileKind* kind = detail::findProfileKind(profile.Kind);
            kind != nullptr && kind->defaultPort > 0) {
            profile.Port = kind->defaultPort;
        }
    }
    // Must come after the site URL step, which uses the URL's path only while the root is still
    // empty.
    if (profile.RootPath.empty()) {
        profile.RootPath = ".";
    }
    if (profile.Name.empty()) {
        // Comes last because the host may have been taken from the site URL just above. The
        // fallbacks are the host, then the URL, then the fixed default name.
        profile.Name = !profile.Host.empty()      ? profile.Host
                       : !profile.SiteURL.empty() ? profile.SiteURL
                                                  : std::string(kDefaultProfileName);
    }
    return profile;
}

std::optional<OstrikFilePreview> normalizeOstrikFilePreview(std::optional<OstrikFilePreview> preview)
{
    if (!preview) {
        return preview;
    }
    // A reference into the optional, so the edits below show in the value returned at the end.
    OstrikFilePreview& p = *preview;
    trimInPlace(p.ProfileID);
    trimInPlace(p.Type);
    trimInPlace(p.ReadAt);
    p.Path = cleanRecordPath(p.Path);
    p.Content = normalizeOstrikTextContent(p.Content);
    // The marker is added on top of the limit, so a preview that was cut once may be longer than
    // kPreviewMaxChars when it comes through again. Without this check it would be cut a second
    // time, marker and all.
    const bool alreadyCut = p.Truncated && p.Content.ends_with(kTruncatedMarker);
    if (!alreadyCut && codePointLength(p.Content) > kPreviewMaxChars) {
        // Walks whole code points to find the byte offset of the cut, so no multi-byte character
        // is split. With a limit of 3, four two-byte letters would be cut at byte 6. The length
        // was checked above, so the walk stays inside the text.
        std::size_t pos = 0;
        for (std::size_t kept = 0; kept < kPreviewMaxChars; ++kept) {
            (void)decodeUtf8(p.Content, pos);
        }
        p.Content.resize(pos);
        // Line feeds left at the cut are dropped before the marker is added.
        p.Content.resize(withoutTrailing(p.Content, '\n').size());
        p.Content += kTruncatedMarker;
        p.Truncated = true;
    }
    if (p.HardLinks <= 1) {
        p.HardLinks = 0; // one name is every file's; only more is worth a word
    }
    // Both counts are taken after the cut, so they describe the content as kept, marker included,
    // and not the file on the server. Characters are code points, not bytes.
    p.CharCount = static_cast<std::int64_t>(codePointLength(p.Content));
    // Lines are line feeds plus one, so "a\nb" gives 2; blank content gives 0 rather than 1.
    p.LineCount = trimSpace(p.Content).empty()
                      ? 0
                      : static_cast<std::int64_t>(std::count(p.Content.begin(), p.Content.end(), '\n')) + 1;
    // A preview without a path can't be tied to a file, so it is dropped whatever else it holds.
    if (p.Path.empty()) {
        return std::nullopt;
    }
    return preview;
}

std::optional<OstrikProposedDiff> normalizeOstrikProposedDiff(std::optional<OstrikProposedDiff> diff)
{
    if (!diff) {
        return diff;
    }
    OstrikProposedDiff& d = *diff;
    // These fields need trimming and nothing more; the path, status, texts and lists have their
    // own handling below. A new plain text field has to be added here to be trimmed.
    for (std::string* text :
         {&d.ID, &d.TaskID, &d.ProfileID, &d.CreatedAt, &d.ApprovedAt, &d.AppliedAt, &d.SourceReadAt, &d.SourceHash,
          &d.ProposedHash, &d.Summary, &d.ProviderReply, &d.LastError}) {
        trimInPlace(*text);
    }
    d.FilePath = cleanRecordPath(d.FilePath);
    trimInPlace(d.Status);
    // Only an empty status gets the default; any other value passes through without being checked
    // against a list.
    if (d.Status.empty()) {
        d.Status = "draft";
    }
    // The texts may change here, but SourceHash, ProposedHash and SourceSize are not recomputed to
    // match.
    d.SourceContent = normalizeOstrikTextContent(d.SourceContent);
    d.ProposedContent = normalizeOstrikTextContent(d.ProposedContent);
    d.UnifiedDiff = normalizeOstrikTextContent(d.UnifiedDiff);
    d.Risks = trimOstrikStringList(d.Risks);
    d.Checks = trimOstrikStringList(d.Checks);
    if (d.FilePath.empty()) {
        return std::nullopt;
    }
    return diff;
}

std::optional<OstrikApplyResult> normalizeOstrikApplyResult(std::optional<OstrikApplyResult> result)
{
    if (!result) {
        return result;
    }
    OstrikApplyResult& r = *result;
    for (std::string* text :
         {&r.DiffID, &r.TaskID, &r.ProfileID, &r.AppliedAt, &r.SmokeURL, &r.SmokeMessage, &r.Error}) {
        trimInPlace(*text);
    }
    r.FilePath = cleanRecordPath(r.FilePath);
    r.BackupPath = cleanRecordPath(r.BackupPath);
    // Only the target's path decides whether the result is kept. An empty BackupPath is allowed,
    // while a result with no FilePath is dropped even when Error is set.
    if (r.FilePath.empty()) {
        return std::nullopt;
    }
    return result;
}

// ---------------------------------------------------------------------------
// What the page sees

bool ostrikAccessExists(const std::vector<OstrikAccessProfile>& profiles, std::string_view id)
{
    // A blank id never matches, not even a profile whose own ID is blank. Otherwise the comparison
    // is exact: the id is not trimmed for it.
    if (trimSpace(id).empty()) {
        return false;
    }
    return std::any_of(profiles.begin(), profiles.end(), [&](const auto& profile) { return profile.ID == id; });
}

std::vector<OstrikAccessProfile> maskOstrikAccessProfiles(const std::vector<OstrikAccessProfile>& profiles)
{
    std::vector<OstrikAccessProfile> masked;
    masked.reserve(profiles.size());
    for (const auto& profile : profiles) {
        OstrikAccessProfile copy = profile;
        // The two flags must be worked out before the secrets are cleared, or both would always be
        // false. They replace any values stored in the profile.
        copy.SecretConfigured = !trimSpace(copy.Secret).empty();
        copy.KeyConfigured = !trimSpace(copy.PrivateKey).empty();
        // Only the copy is emptied. Saving a masked profile over the stored one would lose its
        // secrets, so these copies are for display. The passphrase goes without a flag of its own.
        copy.Secret.clear();
        copy.PrivateKey.clear();
        copy.Passphrase.clear();
        copy.Unreadable = {};
        masked.push_back(std::move(copy));
    }
    return masked;
}

} // namespace orv::assistant
