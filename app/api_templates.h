#pragma once

// The template routes: list, read, store, copy, delete and activate audit
// templates, and preview the text a template gives. Every reply that follows a
// change carries the template list and the active id read afresh after it, so
// the page never needs a second request. The store behind them keeps its state
// in files and holds no lock: two changes of one template at once end with the
// later one.

#include "core/json_fields.h"
#include "platform/http_message.h"
#include "reports/audit_template.h"

#include <string>

namespace orv {

class AppState;

// Request bodies.
struct templateSaveRequest {
    AuditTemplate Template;
    bool Activate = false;
};
struct templateIDRequest {
    std::string ID;
};
struct templatePreviewRequest {
    std::string ID;
    AuditTemplate Template;
};
struct templateDuplicateRequest {
    std::string ID;
    std::string Name;
};
const json::Fields<templateSaveRequest>& jsonFields(json::Tag<templateSaveRequest>);
const json::Fields<templateIDRequest>& jsonFields(json::Tag<templateIDRequest>);
const json::Fields<templatePreviewRequest>& jsonFields(json::Tag<templatePreviewRequest>);
const json::Fields<templateDuplicateRequest>& jsonFields(json::Tag<templateDuplicateRequest>);

// Any method: {"active","dir","ok","templates"}.
void handleTemplatesList(AppState& state, const HttpRequest& request, HttpReply& reply);
// Any method, query "id" (blank: the built-in template):
// {"active","built_in","ok","template"}; a store error is the text error 400.
void handleTemplatesGet(AppState& state, const HttpRequest& request, HttpReply& reply);
// POST only. A body that does not decode is the text error 400 with the
// decoder's message; a store error likewise. Activating the stored template is
// best effort. {"active","ok","template","templates"}.
void handleTemplatesSave(AppState& state, const HttpRequest& request, HttpReply& reply);
// POST only: {"ok","template","templates"}; a store error is the text error 400.
void handleTemplatesDuplicate(AppState& state, const HttpRequest& request, HttpReply& reply);
// POST only: {"active","ok","templates"}; a store error is the text error 400.
void handleTemplatesDelete(AppState& state, const HttpRequest& request, HttpReply& reply);
// POST sets the active id (a store error is the text error 400); any other
// method only reads. {"active","ok","templates"}.
void handleTemplatesActive(AppState& state, const HttpRequest& request, HttpReply& reply);
// Any method: {"ok","preview"} with the text of the body's template (or the
// stored template of its id) over the current audit, or over the sample audit
// when the store holds no pages. Stores nothing.
void handleTemplatesPreview(AppState& state, const HttpRequest& request, HttpReply& reply);

} // namespace orv
