#pragma once

// Audit templates: the standard report described as an ordered list of blocks, and
// the one template built into the program. Templates are plain values; the store
// keeps user templates as JSON files, the routes carry them whole, and the renderer
// reads only a template's id and its blocks.
//
// JSON form: keys in field order; lists and maps left out when empty, except
// "blocks", which is always written (null when there are none); "enabled" is
// always written so that false survives; "max_rows" and "sort_order" are left out
// when 0. Keys are read exactly, then ignoring ASCII case; keys the model does not
// name are skipped and so disappear at the next save.

#include "core/json_fields.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::string_view kBuiltInTemplateID = "technical_audit_default";

struct TemplateBlock {
    std::string ID;   // some renderers choose their output by it
    std::string Type; // renderer selector; an unknown word renders as static text
    bool Enabled = false;
    std::string Title;
    std::string Body;     // static text with {{name}} variables, or a page-break block's marker
    std::string ShowWhen; // condition; empty or "always" means always
    std::vector<std::string> Variables;
    json::Object Style;
    std::string TableSource;
    std::vector<std::string> Columns;
    std::int64_t MaxRows = 0;
    std::string ImageSource;
    bool PageBreakBefore = false;
    bool PageBreakAfter = false;
    std::int64_t SortOrder = 0; // blocks render by ascending sort order, ties by id
    std::string IssueCode;

    friend bool operator==(const TemplateBlock&, const TemplateBlock&) = default;
};

struct AuditTemplate {
    std::string ID; // for a user template also the stem of its file name
    std::string Name;
    std::string Description;
    std::string Version;
    std::string Language;
    json::Object GlobalStyles;
    std::vector<TemplateBlock> Blocks; // in stored order

    friend bool operator==(const AuditTemplate&, const AuditTemplate&) = default;
};

// One entry of the template list.
struct TemplateListItem {
    std::string ID;
    std::string Name;
    std::string Description;
    std::string Version;
    std::string Language;
    bool BuiltIn = false;
    bool Active = false;
    std::string Path;  // empty for the built-in template
    std::string Error; // why the file could not be read or decoded

    friend bool operator==(const TemplateListItem&, const TemplateListItem&) = default;
};

const json::Fields<TemplateBlock>& jsonFields(json::Tag<TemplateBlock>);
const json::Fields<AuditTemplate>& jsonFields(json::Tag<AuditTemplate>);
const json::Fields<TemplateListItem>& jsonFields(json::Tag<TemplateListItem>);

// The built-in template, a new and independent value on every call: the caller
// may change what it gets.
AuditTemplate defaultTechnicalAuditTemplate();

} // namespace orv
