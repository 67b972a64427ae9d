#pragma once

// The fix assistant's records: tasks and chat messages, access profiles with
// their trees, the one file preview, the one proposed change, the last apply
// and the assistant service's answer; their JSON forms, the normalisers the
// loads and saves of assistant/store_files.h run them through, and the masked
// form replies carry.
//
// Secrets. `Secret`, `PrivateKey` and `Passphrase` of a profile are held in the
// clear only in memory: the access file carries them sealed. No secret appears
// in an error text, a log line or a reply; replies carry profiles only through
// maskOstrikAccessProfiles.
//
// Locking. Nothing here takes a lock but newOstrikID's atomic and the store's
// read lock inside currentAuditBaseURL.

#include "core/json_fields.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
class AppState;
} // namespace orv

namespace orv::assistant {

struct OstrikTask {
    std::string ID;
    std::string CreatedAt;
    std::string UpdatedAt;
    std::string Status;
    std::string SourceTab;
    std::string BaseURL;
    std::string URL;
    std::string Title;
    std::string Severity;
    std::string Code;
    std::string Description;
    std::string HowToFix;
    std::vector<std::string> AffectedURLs;
    json::Object Evidence;
    std::vector<std::string> Plan;
    std::vector<std::string> Verification;

    friend bool operator==(const OstrikTask&, const OstrikTask&) = default;
};

struct OstrikMessage {
    std::string ID;
    std::string CreatedAt;
    std::string Role; // "user" or "agent"
    std::string TaskID;
    std::string Text;

    friend bool operator==(const OstrikMessage&, const OstrikMessage&) = default;
};

struct OstrikState {
    std::vector<OstrikTask> Tasks; // newest first
    std::vector<OstrikMessage> Messages;

    friend bool operator==(const OstrikState&, const OstrikState&) = default;
};

struct OstrikFileEntry {
    std::string Path; // relative to the profile's root, "/" separators
    std::string Type; // "dir", "file" or "link"
    std::int64_t Size = 0;

    friend bool operator==(const OstrikFileEntry&, const OstrikFileEntry&) = default;
};

// Sealed values of a profile that this user or computer cannot unseal; never
// written to JSON as such and never shown. A route that removes a secret on
// purpose clears the matching member as well.
struct UnreadableSecrets {
    std::string Secret;
    std::string PrivateKey;
    std::string Passphrase;

    friend bool operator==(const UnreadableSecrets&, const UnreadableSecrets&) = default;
};

struct OstrikAccessProfile {
    std::string ID;
    std::string CreatedAt;
    std::string UpdatedAt;
    std::string Name;
    std::string Kind; // "ftp", "sftp", "ssh" or "wordpress"
    std::string SiteURL;
    std::string AdminURL;
    std::string Host;
    std::int64_t Port = 0;
    std::string RootPath;
    std::string Username;
    std::string AuthMode;
    std::string Secret;     // in the clear in memory; sealed in the file
    std::string PrivateKey; // likewise
    std::string Passphrase; // likewise
    bool SecretConfigured = false;
    bool KeyConfigured = false;
    std::string Status;
    std::string LastTestAt;
    std::string LastTestMessage;
    std::string LastScanAt;
    std::vector<OstrikFileEntry> Tree;

    UnreadableSecrets Unreadable;

    friend bool operator==(const OstrikAccessProfile&, const OstrikAccessProfile&) = default;
};

struct OstrikFilePreview {
    std::string ProfileID;
    std::string Path;
    std::string Type;
    std::int64_t Size = 0;
    std::string ReadAt;
    bool Binary = false;
    bool Truncated = false;
    std::string Content;
    std::string Summary;
    std::int64_t LineCount = 0;
    std::int64_t CharCount = 0;
    // The read had to repair bytes that were not UTF-8: diff and apply refuse it.
    bool NotUTF8 = false;
    // "crlf" or "mixed" (lineEndingStyle); empty for LF, and in files
    // written before the style was kept. Never sent to the assistant service.
    std::string LineEndings;
    // The read's listing showed no mode for the file: an FTP write cannot give
    // the new file the old one's mode. Never sent to the assistant service.
    bool ModeUnknown = false;
    // The file's number of hard links when above 1 (0 otherwise): a write
    // replaces this name only, the others keep the old text. Never sent to the
    // assistant service.
    std::int64_t HardLinks = 0;

    friend bool operator==(const OstrikFilePreview&, const OstrikFilePreview&) = default;
};

struct OstrikProposedDiff {
    std::string ID;
    std::string TaskID;
    std::string ProfileID;
    std::string FilePath;
    std::string Status; // "draft", "approved", "applied"
    std::string CreatedAt;
    std::string ApprovedAt;
    std::string AppliedAt;
    std::string SourceReadAt;
    std::int64_t SourceSize = 0;
    std::string SourceHash;
    std::string ProposedHash;
    std::string SourceContent;
    std::string ProposedContent;
    std::string UnifiedDiff;
    std::string Summary;
    std::vector<std::string> Risks;
    std::vector<std::string> Checks;
    std::string ProviderReply;
    std::string LastError;

    friend bool operator==(const OstrikProposedDiff&, const OstrikProposedDiff&) = default;
};

struct OstrikApplyResult {
    std::string DiffID;
    std::string TaskID;
    std::string ProfileID;
    std::string FilePath;
    std::string AppliedAt;
    std::string BackupPath;
    std::string SmokeURL;
    std::int64_t SmokeStatusCode = 0;
    bool SmokeOK = false;
    std::string SmokeMessage;
    std::string Error;
    // What the write could not keep of the file (its mode, its other names), in
    // the words of the diff's risks; for the apply's answer, never stored.
    std::vector<std::string> Notes;

    friend bool operator==(const OstrikApplyResult&, const OstrikApplyResult&) = default;
};

struct OstrikAccessState {
    std::vector<OstrikAccessProfile> Profiles;
    std::string ActiveID;
    std::optional<OstrikFilePreview> SelectedFile;
    std::optional<OstrikProposedDiff> ProposedDiff;
    std::optional<OstrikApplyResult> LastApply;

    friend bool operator==(const OstrikAccessState&, const OstrikAccessState&) = default;
};

struct OstrikSuggestedDiff {
    std::string FilePath;
    std::string Summary;
    std::vector<std::string> Risks;
    std::vector<std::string> Checks;
    std::string UnifiedDiff;
    std::string Content; // the whole new file

    friend bool operator==(const OstrikSuggestedDiff&, const OstrikSuggestedDiff&) = default;
};

struct OstrikServiceResponse {
    bool OK = false;
    std::string Mode;
    std::string Provider;
    std::string Model;
    std::string Reply;
    std::vector<std::string> Plan;
    std::vector<std::string> Verification;
    std::optional<OstrikSuggestedDiff> ProposedDiff;
    std::string Error;

    friend bool operator==(const OstrikServiceResponse&, const OstrikServiceResponse&) = default;
};

// JSON forms: keys in the order above; presence as each table says.
const json::Fields<OstrikTask>& jsonFields(json::Tag<OstrikTask>);
const json::Fields<OstrikMessage>& jsonFields(json::Tag<OstrikMessage>);
const json::Fields<OstrikState>& jsonFields(json::Tag<OstrikState>);
const json::Fields<OstrikFileEntry>& jsonFields(json::Tag<OstrikFileEntry>);
const json::Fields<OstrikAccessProfile>& jsonFields(json::Tag<OstrikAccessProfile>);
const json::Fields<OstrikFilePreview>& jsonFields(json::Tag<OstrikFilePreview>);
const json::Fields<OstrikProposedDiff>& jsonFields(json::Tag<OstrikProposedDiff>);
const json::Fields<OstrikApplyResult>& jsonFields(json::Tag<OstrikApplyResult>);
const json::Fields<OstrikAccessState>& jsonFields(json::Tag<OstrikAccessState>);
const json::Fields<OstrikSuggestedDiff>& jsonFields(json::Tag<OstrikSuggestedDiff>);
const json::Fields<OstrikServiceResponse>& jsonFields(json::Tag<OstrikServiceResponse>);

inline constexpr std::string_view kDefaultProfileName = "Новый доступ";
inline constexpr std::size_t kPreviewMaxChars = 16000;
inline constexpr std::string_view kTruncatedMarker = "\n...[truncated]";

// prefix + "_" + Unix nanoseconds; each number handed out in the process is
// above the one before. Any thread.
std::string newOstrikID(std::string_view prefix);

// The site record's base URL, else the store's; "" when no audit is loaded.
// Takes the store's read lock for the two reads only.
std::string currentAuditBaseURL(const AppState& state);

OstrikAccessProfile normalizeOstrikAccessProfile(OstrikAccessProfile profile);
std::optional<OstrikFilePreview> normalizeOstrikFilePreview(std::optional<OstrikFilePreview> preview);
std::optional<OstrikProposedDiff> normalizeOstrikProposedDiff(std::optional<OstrikProposedDiff> diff);
std::optional<OstrikApplyResult> normalizeOstrikApplyResult(std::optional<OstrikApplyResult> result);
std::string cleanRemoteRoot(std::string_view root);
std::string normalizeOstrikSiteURL(std::string_view siteURL);
std::vector<std::string> trimOstrikStringList(const std::vector<std::string>& items);

bool ostrikAccessExists(const std::vector<OstrikAccessProfile>& profiles, std::string_view id);

// Copies in the same order with the configured flags set and the three secrets
// (and anything kept of them) emptied.
std::vector<OstrikAccessProfile> maskOstrikAccessProfiles(const std::vector<OstrikAccessProfile>& profiles);

} // namespace orv::assistant
