/*
 * Ties the template types to their JSON keys and builds the built-in audit template from
 * compiled-in tables. The JSON code picks a field table by the tag type passed to jsonFields, and
 * each table pairs a member with its key and, where given, a presence rule. The built-in template
 * is assembled in memory from the data header and does not pass through JSON.
 */
#include "reports/audit_template.h"

#include "reports/detail/builtin_template_data.h"

#include <iterator>
#include <utility>

namespace orv {

// The ID is spelled in two places; a mismatch stops the build instead of giving the template an ID
// that other code does not recognise.
static_assert(builtin_template::kID == kBuiltInTemplateID);

using json::field;
using json::Presence;

const json::Fields<TemplateBlock>& jsonFields(json::Tag<TemplateBlock>)
{
    using B = TemplateBlock;
    // Built on the first call and kept for the process, so the returned reference stays valid; the
    // language makes that first call safe from several threads. The key is a string apart from the
    // member name: renaming a member leaves the JSON as it is, changing the string does not.
    static const json::Fields<TemplateBlock> fields{
        field<&B::ID>("id"),
        field<&B::Type>("type"),
        field<&B::Enabled>("enabled"),
        field<&B::Title, Presence::OmitEmpty>("title"),
        field<&B::Body, Presence::OmitEmpty>("body"),
        field<&B::ShowWhen>("show_when"),
        field<&B::Variables, Presence::OmitEmpty>("variables"),
        field<&B::Style, Presence::OmitEmpty>("style"),
        field<&B::TableSource, Presence::OmitEmpty>("table_source"),
        field<&B::Columns, Presence::OmitEmpty>("columns"),
        field<&B::MaxRows, Presence::OmitEmpty>("max_rows"),
        field<&B::ImageSource, Presence::OmitEmpty>("image_source"),
        field<&B::PageBreakBefore, Presence::OmitEmpty>("page_break_before"),
        field<&B::PageBreakAfter, Presence::OmitEmpty>("page_break_after"),
        field<&B::SortOrder, Presence::OmitEmpty>("sort_order"),
        field<&B::IssueCode, Presence::OmitEmpty>("issue_code"),
    };
    return fields;
}

const json::Fields<AuditTemplate>& jsonFields(json::Tag<AuditTemplate>)
{
    using T = AuditTemplate;
    // Blocks has its own presence rule, unlike the lists inside a block, so an empty one is not
    // handled as they are.
    static const json::Fields<AuditTemplate> fields{
        field<&T::ID>("id"),
        field<&T::Name>("name"),
        field<&T::Description, Presence::OmitEmpty>("description"),
        field<&T::Version>("version"),
        field<&T::Language>("language"),
        field<&T::GlobalStyles, Presence::OmitEmpty>("global_styles"),
        field<&T::Blocks, Presence::NullWhenEmpty>("blocks"),
    };
    return fields;
}

const json::Fields<TemplateListItem>& jsonFields(json::Tag<TemplateListItem>)
{
    using L = TemplateListItem;
    static const json::Fields<TemplateListItem> fields{
        field<&L::ID>("id"),
        field<&L::Name>("name"),
        field<&L::Description, Presence::OmitEmpty>("description"),
        field<&L::Version>("version"),
        field<&L::Language>("language"),
        field<&L::BuiltIn>("built_in"),
        field<&L::Active>("active"),
        field<&L::Path, Presence::OmitEmpty>("path"),
        field<&L::Error, Presence::OmitEmpty>("error"),
    };
    return fields;
}

namespace {

// The tables use fixed-size arrays, so shorter lists leave empty slots. Those are skipped wherever
// they stand and the order is kept: {"a", "", "b"} gives {"a", "b"}. The strings are copies,
// independent of the table.
template <std::size_t N> std::vector<std::string> presentEntries(const std::array<std::string_view, N>& entries)
{
    std::vector<std::string> out;
    for (std::string_view entry : entries) {
        if (!entry.empty()) {
            out.emplace_back(entry);
        }
    }
    return out;
}

} // namespace

AuditTemplate defaultTechnicalAuditTemplate()
{
    namespace data = builtin_template;
    // Built afresh on each call, so a caller may change its template without affecting the next
    // one.
    AuditTemplate tpl;
    tpl.ID = data::kID;
    tpl.Name = data::kName;
    tpl.Description = data::kDescription;
    tpl.Version = data::kVersion;
    tpl.Language = data::kLanguage;
    for (const auto& style : data::kGlobalStyles) {
        tpl.GlobalStyles.emplace(std::string(style.key), json::Value(std::string(style.value)));
    }
    tpl.Blocks.reserve(std::size(data::kBlocks));
    for (const auto& row : data::kBlocks) {
        // Style, ImageSource and the two page-break members are not set from the row and keep the
        // defaults of TemplateBlock. A new column in the table needs its own assignment here to
        // reach the template.
        TemplateBlock block;
        block.ID = row.id;
        block.Type = row.type;
        block.Enabled = row.enabled;
        block.Title = row.title;
        block.Body = row.body;
        block.ShowWhen = row.showWhen;
        block.Variables = presentEntries(row.variables);
        block.TableSource = row.tableSource;
        block.Columns = presentEntries(row.columns);
        block.MaxRows = row.maxRows;
        block.SortOrder = row.sortOrder;
        block.IssueCode = row.issueCode;
        tpl.Blocks.push_back(std::move(block));
    }
    return tpl;
}

} // namespace orv
