#pragma once

// The template store: user templates as one JSON file each in the "templates"
// folder of the configuration folder, and the active template's id in
// "active_template.txt" beside that folder. The built-in template lives only in
// code: it is listed first, handed out on request, never overwritten or deleted,
// and used whenever the active template cannot be.
//
// Nothing is cached and nothing is locked: every call reads the files afresh, on
// the thread of the request or job that made it, and two writes of one file end
// with whichever finished last. Files are written whole through a hidden
// temporary (mode 0644); folders are created with mode 0755. Errors are short
// English phrases or the system's and the JSON reader's own texts.

#include "core/result.h"
#include "reports/audit_template.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::string_view kTemplateOverwriteRefused = "built-in template cannot be overwritten";
inline constexpr std::string_view kTemplateDeleteRefused = "built-in template cannot be deleted";
inline constexpr std::string_view kUserTemplateIDRequired = "user template id required";
inline constexpr std::string_view kTemplateInvalid = "template is invalid";

// The "templates" folder and "active_template.txt"; neither is created here.
std::filesystem::path auditTemplatesDir();
std::filesystem::path activeTemplatePath();
// Creates the templates folder with its parents.
Status ensureTemplateDir();

// The trimmed content of "active_template.txt"; the built-in id when the file is
// missing, unreadable or blank.
std::string activeTemplateID();
// Makes `id` (trimmed; blank means the built-in id) active. Any other id must
// load; otherwise its error is returned and nothing changes. The trimmed id is
// written as given, not made safe.
Status setActiveTemplateID(std::string_view id);
// The active template, or the built-in one when it cannot be loaded or is not
// valid. Never fails.
AuditTemplate activeAuditTemplate();

// The built-in template first, then one entry per "*.json" file (exact case) in
// ascending path order. A file that cannot be read or decoded is listed with its
// error; a file whose id is blank lists under its file name stem. Never fails.
std::vector<TemplateListItem> listAuditTemplates();

struct StoredTemplate {
    AuditTemplate tpl;
    bool builtIn = false;
};
// A blank or the built-in id gives the built-in template; any other id loads
// the user template.
Result<StoredTemplate> getAuditTemplate(std::string_view id);
// The user template of `id` made safe; a blank id inside the file becomes that
// safe id. A file that is not valid gives "template is invalid".
Result<AuditTemplate> loadUserAuditTemplate(std::string_view id);

// Stores a user template and returns it as written. A blank id gets a new
// "template_" + date and time id; when a file of that generated id exists
// already, "_2", "_3", ... is appended until a name is free (claimed without a
// race against a concurrent save). An id the caller gives replaces its file.
Result<AuditTemplate> saveAuditTemplate(AuditTemplate tpl);
// A copy of the template of `id` (blank: the built-in one) under a new id.
Result<AuditTemplate> duplicateAuditTemplate(std::string_view id, std::string_view name);
// Removes a user template's file; the built-in template becomes active again
// when it was the active one.
Status deleteAuditTemplate(std::string_view id);

// Id and name not blank, and at least one block. Nothing else is checked.
bool validAuditTemplate(const AuditTemplate& tpl);
// The id as it may name a file: trimmed, its last path element ("/" and "\"
// both separate, a drive name is dropped), a trailing ".json" dropped, runs of
// characters other than ASCII letters, digits, "_" and "-" turned into one "_",
// "_" and "-" trimmed from both ends, and at most 80 bytes kept.
std::string safeTemplateID(std::string_view id);

// The clock new ids are read from. Tests fix it; an empty function puts the
// system clock back. Returns the clock it replaces. Any thread may call it.
using TemplateClock = std::function<std::chrono::system_clock::time_point()>;
TemplateClock setTemplateClock(TemplateClock clock);

} // namespace orv
