/*
 * Turns a request's body or query into a call on the template store and the outcome into a JSON
 * reply. The field tables come first, one for each request body and reply struct, and the handlers
 * after them. A store error ends a handler with a 400 text reply before any reply struct is
 * filled; the exception is the activation inside a save, whose result is dropped. Handlers that
 * change something read the template list again only after the change. Of the handlers, only the
 * preview uses the AppState argument, to render over the current audit.
 */
#include "app/api_templates.h"

#include "app/api_reply.h"
#include "exports/report_export.h"
#include "reports/renderer.h"
#include "reports/template_store.h"
#include "store/audit_store.h"

#include <utility>
#include <vector>

namespace orv {

// The tag argument carries no data and only selects the overload by type. The table is a
// function-local static, built once on the first call, so the returned reference stays valid for
// later calls; the other tables here work the same way.
const json::Fields<templateSaveRequest>& jsonFields(json::Tag<templateSaveRequest>)
{
    using json::field;
    static const json::Fields<templateSaveRequest> fields{
        field<&templateSaveRequest::Template>("template"),
        field<&templateSaveRequest::Activate>("activate"),
    };
    return fields;
}

// Shared by delete and active, which both need nothing but an id.
const json::Fields<templateIDRequest>& jsonFields(json::Tag<templateIDRequest>)
{
    using json::field;
    static const json::Fields<templateIDRequest> fields{
        field<&templateIDRequest::ID>("id"),
    };
    return fields;
}

// Both keys are handed on to the renderer together; the handler itself does not choose between
// them.
const json::Fields<templatePreviewRequest>& jsonFields(json::Tag<templatePreviewRequest>)
{
    using json::field;
    static const json::Fields<templatePreviewRequest> fields{
        field<&templatePreviewRequest::ID>("id"),
        field<&templatePreviewRequest::Template>("template"),
    };
    return fields;
}

const json::Fields<templateDuplicateRequest>& jsonFields(json::Tag<templateDuplicateRequest>)
{
    using json::field;
    // The keys are the lower-case names the page sends, not the member names, so renaming a member
    // leaves the request format unchanged.
    static const json::Fields<templateDuplicateRequest> fields{
        field<&templateDuplicateRequest::ID>("id"),
        field<&templateDuplicateRequest::Name>("name"),
    };
    return fields;
}

namespace {

using json::field;
using json::Presence;
using TemplateList = std::vector<TemplateListItem>;

// Assembled replies: their keys go out in ascending byte order.

struct ListReply {
    std::string active;
    std::string dir;
    bool ok = true;
    TemplateList templates;
};

// Fields stand in the order their keys go out: "active", "dir", "ok", "templates". An empty
// template list is written as an empty array, so the page can loop over it without a null check.
const json::Fields<ListReply>& jsonFields(json::Tag<ListReply>)
{
    static const json::Fields<ListReply> fields{
        field<&ListReply::active>("active"),
        field<&ListReply::dir>("dir"),
        field<&ListReply::ok>("ok"),
        field<&ListReply::templates, Presence::EmptyArrayWhenEmpty>("templates"),
    };
    return fields;
}

// The member is called tpl because "template" is a reserved word in C++; the field table gives it
// its JSON key.
struct GetReply {
    bool active = false;
    bool builtIn = false;
    bool ok = true;
    AuditTemplate tpl;
};

const json::Fields<GetReply>& jsonFields(json::Tag<GetReply>)
{
    static const json::Fields<GetReply> fields{
        field<&GetReply::active>("active"),
        field<&GetReply::builtIn>("built_in"),
        field<&GetReply::ok>("ok"),
        field<&GetReply::tpl>("template"),
    };
    return fields;
}

// The active id is separate from the stored template's id: they differ when activation was not
// asked for or did not take.
struct SaveReply {
    std::string active;
    bool ok = true;
    AuditTemplate tpl;
    TemplateList templates;
};

const json::Fields<SaveReply>& jsonFields(json::Tag<SaveReply>)
{
    static const json::Fields<SaveReply> fields{
        field<&SaveReply::active>("active"),
        field<&SaveReply::ok>("ok"),
        field<&SaveReply::tpl>("template"),
        field<&SaveReply::templates, Presence::EmptyArrayWhenEmpty>("templates"),
    };
    return fields;
}

// Has no active id, since duplicating does not go on to activate the copy.
struct DuplicateReply {
    bool ok = true;
    AuditTemplate tpl;
    TemplateList templates;
};

const json::Fields<DuplicateReply>& jsonFields(json::Tag<DuplicateReply>)
{
    static const json::Fields<DuplicateReply> fields{
        field<&DuplicateReply::ok>("ok"),
        field<&DuplicateReply::tpl>("template"),
        field<&DuplicateReply::templates, Presence::EmptyArrayWhenEmpty>("templates"),
    };
    return fields;
}

// The reply of delete and active.
struct ActiveReply {
    std::string active;
    bool ok = true;
    TemplateList templates;
};

const json::Fields<ActiveReply>& jsonFields(json::Tag<ActiveReply>)
{
    static const json::Fields<ActiveReply> fields{
        field<&ActiveReply::active>("active"),
        field<&ActiveReply::ok>("ok"),
        field<&ActiveReply::templates, Presence::EmptyArrayWhenEmpty>("templates"),
    };
    return fields;
}

struct PreviewReply {
    bool ok = true;
    std::string preview;
};

// The rendered text travels as one JSON string, so its line breaks and quotes are escaped rather
// than sent raw.
const json::Fields<PreviewReply>& jsonFields(json::Tag<PreviewReply>)
{
    static const json::Fields<PreviewReply> fields{
        field<&PreviewReply::ok>("ok"),
        field<&PreviewReply::preview>("preview"),
    };
    return fields;
}

// The list and the active id as they stand after a change.
void replyActive(HttpReply& reply)
{
    // Call this only after the change has succeeded: it reads the store at this moment and takes
    // nothing from the caller.
    ActiveReply body;
    body.active = activeTemplateID();
    body.templates = listAuditTemplates();
    replyJSON(reply, body);
}

} // namespace

void handleTemplatesList(AppState& /*state*/, const HttpRequest& /*request*/, HttpReply& reply)
{
    ListReply body;
    body.active = activeTemplateID();
    // The folder goes out as plain text for the page, beside the id and the list.
    body.dir = auditTemplatesDir().string();
    body.templates = listAuditTemplates();
    replyJSON(reply, body);
}

void handleTemplatesGet(AppState& /*state*/, const HttpRequest& request, HttpReply& reply)
{
    Result<StoredTemplate> stored = getAuditTemplate(queryValue(request.query, "id"));
    if (!stored) {
        replyText(reply, 400, stored.error().message);
        return;
    }
    GetReply body;
    // Compare before the template is moved out two lines below; after the move the id in stored
    // can no longer be relied on.
    body.active = activeTemplateID() == stored->tpl.ID;
    body.builtIn = stored->builtIn;
    body.tpl = std::move(stored->tpl);
    replyJSON(reply, body);
}

void handleTemplatesSave(AppState& /*state*/, const HttpRequest& request, HttpReply& reply)
{
    templateSaveRequest body;
    // Unlike the other bodies in these handlers, this one has its decoding result checked, so a
    // body that fails to decode stores nothing and overwrites no template.
    if (Status decoded = json::decodeLenient(request.body, body); !decoded) {
        replyText(reply, 400, decoded.error().message);
        return;
    }
    // Only the template is moved out of the body; the Activate flag is a separate member and can
    // still be read afterwards.
    Result<AuditTemplate> saved = saveAuditTemplate(std::move(body.Template));
    if (!saved) {
        replyText(reply, 400, saved.error().message);
        return;
    }
    // Activation uses the id of the template the store returned, because the one in the body has
    // been moved from.
    if (body.Activate) {
        // The template is stored either way; the reply's "active" shows whether it took.
        (void)setActiveTemplateID(saved->ID);
    }
    SaveReply answer;
    // Read after the activation attempt, so a failed attempt shows here as whatever id the store
    // still reports.
    answer.active = activeTemplateID();
    answer.tpl = std::move(*saved);
    answer.templates = listAuditTemplates();
    replyJSON(reply, answer);
}

void handleTemplatesDuplicate(AppState& /*state*/, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<templateDuplicateRequest>(request.body);
    Result<AuditTemplate> copy = duplicateAuditTemplate(body.ID, body.Name);
    if (!copy) {
        replyText(reply, 400, copy.error().message);
        return;
    }
    // Reached only when the store returned a copy, whose contents are moved into the reply; the
    // list is read afterwards.
    DuplicateReply answer;
    answer.tpl = std::move(*copy);
    answer.templates = listAuditTemplates();
    replyJSON(reply, answer);
}

void handleTemplatesDelete(AppState& /*state*/, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<templateIDRequest>(request.body);
    // The active id in the reply is read after the delete, so the page learns which id the store
    // reports once the template is gone.
    if (Status deleted = deleteAuditTemplate(body.ID); !deleted) {
        replyText(reply, 400, deleted.error().message);
        return;
    }
    replyActive(reply);
}

void handleTemplatesActive(AppState& /*state*/, const HttpRequest& request, HttpReply& reply)
{
    // Any method other than POST skips the change and its body and falls through to the same
    // reply, so reading and setting give the page one format.
    if (request.method == "POST") {
        const auto body = json::decodeBody<templateIDRequest>(request.body);
        if (Status set = setActiveTemplateID(body.ID); !set) {
            replyText(reply, 400, set.error().message);
            return;
        }
    }
    replyActive(reply);
}

void handleTemplatesPreview(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    auto body = json::decodeBody<templatePreviewRequest>(request.body);
    // The renderer gets the body's template, the id and the current report in one call. Moving the
    // template leaves the id intact, as they are separate members.
    Result<std::string> text = renderTemplatePreview(std::move(body.Template), body.ID, currentAuditReport(state));
    if (!text) {
        replyText(reply, 400, text.error().message);
        return;
    }
    PreviewReply answer;
    answer.preview = std::move(*text);
    replyJSON(reply, answer);
}

} // namespace orv
