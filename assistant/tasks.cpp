/*
 * Turns audit findings into fix tasks and writes the assistant's fixed chat texts about them.
 * Seeding takes the audit's issues first and then the page rows that show a problem, makes a bare
 * task of each and passes it through normalizeOstrikTask, which fills in what is missing, the plan
 * included. Two ordered rule tables make the choices: one picks the plan's middle steps by words
 * in the task's text, the other names a page's problem. Both end in a rule that matches
 * everything, and the lookups rely on that.
 */
#include "assistant/tasks.h"

#include "core/text.h"
#include "core/time_format.h"
#include "store/audit_store.h"
#include "store/page_kind.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace orv::assistant {

namespace {

// Given to a task that arrives without checks of its own; a list that is already there is kept
// whole.
constexpr std::array<std::string_view, 4> kDefaultVerification = {
    "Повторно проверить URL в Orvanta.",
    "Убедиться, что статус/метаданные/ссылки соответствуют плану.",
    "Проверить, что DOCX/XLSX отчёт отражает исправление.",
    "Если был серверный деплой, выполнить smoke-check публичного URL.",
};

// These three steps frame each built plan; only the third and fourth steps vary with the rule.
constexpr std::string_view kPlanFirst = "Подтвердить проблему на URL и сохранить исходные данные как доказательство.";
constexpr std::string_view kPlanSecond = "Готовить исправление в staging/diff, production не менять без подтверждения.";
constexpr std::string_view kPlanLast = "Перед production применением запросить подтверждение пользователя.";

// The views point at string literals, so the rules can outlive the call that builds them.
struct PlanRule {
    std::vector<std::string_view> words; // any of them, as substrings; none: always
    std::string_view third;
    std::string_view fourth;
};

// First match wins; the last rule matches everything.
const std::array<PlanRule, 9>& planRules()
{
    // Words must be in lower case, since they are sought in lowered text, and they match inside
    // longer words too. Order decides between several hits: a text with both "404" and "sitemap"
    // gets the first rule's steps, not those of the sitemap rule.
    static const std::array<PlanRule, 9> rules = {{
        {{"404", "4xx"},
         "Найти внутренние ссылки на битый URL и источник появления в sitemap.",
         "Выбрать действие: восстановить страницу, поставить 301 на релевантную страницу или убрать ссылку/sitemap "
         "URL."},
        {{"5xx"},
         "Проверить серверные логи и повторяемость ошибки.",
         "Исправить причину 5xx до изменения SEO-метаданных."},
        {{"redirect", "301", "302"},
         "Проверить цепочку редиректов и финальный статус.",
         "Сократить цепочку до одного 301 или заменить внутренние ссылки на финальный URL."},
        {{"title"},
         "Собрать список затронутых страниц и их текущие title.",
         "Подготовить уникальные title с ключевой фразой и брендом, без переспама."},
        {{"description"},
         "Собрать страницы без description или с дублями.",
         "Подготовить уникальные description 120-160 символов с понятным оффером страницы."},
        {{"alt", "image"},
         "Найти изображения без alt на странице.",
         "Добавить описательные alt без перечисления ключей."},
        {{"sitemap"},
         "Сверить sitemap с фактическими статусами URL.",
         "Убрать из sitemap не-200, редиректы, noindex и canonicalized URL."},
        {{"pagespeed", "lighthouse", "speed"},
         "Разобрать метрики LCP/FCP/CLS/TBT и самые тяжёлые ресурсы.",
         "Сначала исправлять изображения, критический CSS/JS и кеширование."},
        {{}, "Составить минимальный diff исправления.", "После изменения повторить аудит этой страницы в Orvanta."},
    }};
    return rules;
}

constexpr std::string_view kTitleFromURL = "Проблема на URL";
constexpr std::string_view kTitleDefault = "Задача из аудита";

constexpr std::string_view kIntroTask = "Принял FixTask: ";
constexpr std::string_view kIntroURL = "URL: ";
constexpr std::string_view kNoURL = "—";
constexpr std::string_view kIntroStatus = "Статус: ";
constexpr std::string_view kIntroPlan = "План:";
constexpr std::string_view kIntroChecks = "Проверка:";

constexpr std::string_view kReplyWithoutTask =
    "Я на месте. Выбери FixTask или передай проблему из таблицы, и я подготовлю план исправления.";
constexpr std::string_view kReplyTask = "Зафиксировал. Активная задача: ";
constexpr std::string_view kReplyNextStep = "Следующий безопасный шаг: ";
constexpr std::string_view kReplyDefaultStep = "подтвердить проблему и подготовить diff.";
constexpr std::string_view kReplyProduction = "Production не трогаем без отдельного подтверждения.";
constexpr std::string_view kReplyComment = "Комментарий учту: ";

// `matches` is a plain function pointer, so a rule's lambda can capture nothing and sees only the
// page.
struct PageRule {
    bool (*matches)(const PageResult&);
    std::string_view title;
    std::string_view code;
    std::string_view severity;
};

// First match wins; the last rule matches every page.
const std::array<PageRule, 9>& pageRules()
{
    // The order carries meaning: 503 satisfies both status tests and is a 5xx only because that
    // rule stands first, and a 404 page without a title is reported as 4xx. The titles also feed
    // the plan search: "not_found" matches no plan word, but "4xx" in its title does.
    static const std::array<PageRule, 9> rules = {{
        {[](const PageResult& p) { return p.Status == 0; }, "URL без ответа", "no_response", "medium"},
        {[](const PageResult& p) { return p.Status >= 500; }, "5xx ошибка", "server_error", "high"},
        {[](const PageResult& p) { return p.Status >= 400; }, "4xx ошибка", "not_found", "high"},
        {[](const PageResult& p) { return !p.RedirectTo.empty(); }, "Редирект", "redirect", "medium"},
        {[](const PageResult& p) { return isPage(p) && p.Title.empty(); }, "Нет title", "missing_title", "normal"},
        {[](const PageResult& p) { return isPage(p) && p.Desc.empty(); }, "Нет description", "missing_description",
         "normal"},
        {[](const PageResult& p) { return p.ImgNoAlt > 0; }, "Изображения без alt", "missing_alt", "normal"},
        {[](const PageResult& p) { return !p.SitemapIssues.empty(); }, "Проблема sitemap", "sitemap_issue", "medium"},
        {[](const PageResult&) { return true; }, "Проверить страницу", "page_issue", "normal"},
    }};
    return rules;
}

// Each item brings its own leading line feed, so the caller writes the heading without one, and an
// empty list adds nothing.
void appendNumbered(std::string& out, const std::vector<std::string>& items)
{
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += '\n';
        out += std::to_string(i + 1);
        out += ". ";
        out += items[i];
    }
}

OstrikTask taskFromIssue(const IssueRecord& issue, const std::string& baseURL)
{
    // ID, times, status, plan and checks stay empty here; normalizeOstrikTask supplies them.
    OstrikTask task;
    task.SourceTab = "issues";
    task.BaseURL = baseURL;
    if (!issue.URLs.empty() && !isBlank(issue.URLs.front())) {
        task.URL = issue.URLs.front();
    }
    task.Title = issue.Title;
    task.Severity = issue.Severity;
    task.Code = issue.Code;
    task.Description = issue.Description;
    task.HowToFix = issue.HowToFix;
    // The smaller of the two counts keeps the end iterator within the list when the issue has
    // fewer URLs than the cap.
    const std::size_t kept = std::min(issue.URLs.size(), kSeededIssueURLs);
    task.AffectedURLs.assign(issue.URLs.begin(), issue.URLs.begin() + static_cast<std::ptrdiff_t>(kept));
    task.Evidence = issue.Evidence;
    return task;
}

} // namespace

OstrikTask normalizeOstrikTask(OstrikTask task, const AppState& state)
{
    // One clock reading serves both times, so a new task has equal CreatedAt and UpdatedAt.
    const std::string now = rfc3339Local(std::chrono::system_clock::now());
    if (task.ID.empty()) {
        task.ID = newOstrikID("ft");
    }
    if (task.CreatedAt.empty()) {
        task.CreatedAt = now;
    }
    // Set on each pass, so normalising a task again counts as an update even when nothing else
    // changes.
    task.UpdatedAt = now;
    if (isBlank(task.Status)) {
        task.Status = "draft";
    }
    if (isBlank(task.BaseURL)) {
        // Takes the store's read lock, but only for a task that brings no base URL.
        task.BaseURL = currentAuditBaseURL(state);
    }
    // Must come before the title is chosen, because the fallback title depends on whether there is
    // a URL.
    if (isBlank(task.URL) && !task.AffectedURLs.empty()) {
        task.URL = task.AffectedURLs.front();
    }
    if (isBlank(task.Title)) {
        // The code comes first: a task with code "missing_alt" and no title is titled
        // "missing_alt", whatever its URL.
        task.Title = !task.Code.empty()   ? task.Code
                     : !isBlank(task.URL) ? std::string(kTitleFromURL)
                                          : std::string(kTitleDefault);
    }
    if (isBlank(task.Severity)) {
        task.Severity = "normal";
    }
    // A missing evidence object is the empty map already.
    if (task.AffectedURLs.size() > kMaxAffectedURLs) {
        task.AffectedURLs.resize(kMaxAffectedURLs);
    }
    // Built after the title is settled, since the title is part of the searched text. An existing
    // plan is kept, so later edits to the title or description do not change it.
    if (task.Plan.empty()) {
        task.Plan = buildOstrikPlan(task);
    }
    if (task.Verification.empty()) {
        task.Verification.assign(kDefaultVerification.begin(), kDefaultVerification.end());
    }
    return task;
}

std::vector<std::string> buildOstrikPlan(const OstrikTask& task)
{
    // The spaces keep a word from forming across two fields: code "40" and title "4" do not make
    // "404". The task's URLs are left out, so digits in an address do not by themselves choose a
    // plan.
    const std::string text = toLowerText(task.Code + " " + task.Title + " " + task.Description + " " + task.HowToFix);
    const auto& rules = planRules();
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const PlanRule& r) {
        return r.words.empty() || std::any_of(r.words.begin(), r.words.end(), [&](std::string_view word) {
                   return text.find(word) != std::string::npos;
               });
    });
    // `rule` is used without a test against the end because the last rule has no words and so
    // always matches. The result always has five steps.
    return {std::string(kPlanFirst), std::string(kPlanSecond), std::string(rule->third), std::string(rule->fourth),
            std::string(kPlanLast)};
}

std::string ostrikIntroMessage(const OstrikTask& task)
{
    std::string text(kIntroTask);
    text += task.Title;
    text += '\n';
    text += kIntroURL;
    text += isBlank(task.URL) ? std::string(kNoURL) : task.URL;
    text += '\n';
    text += kIntroStatus;
    text += task.Status;
    text += "\n\n";
    text += kIntroPlan;
    // Numbers the plan as stored in the task, so the message shows a complete plan only for a task
    // that has been normalised.
    appendNumbered(text, task.Plan);
    text += "\n\n";
    text += kIntroChecks;
    appendNumbered(text, task.Verification);
    return text;
}

std::string ostrikReply(std::string_view text, const OstrikTask* task)
{
    // Without a task the user's text is not used at all; the answer just asks for one to be
    // chosen.
    if (task == nullptr) {
        return std::string(kReplyWithoutTask);
    }
    std::string reply(kReplyTask);
    reply += task->Title;
    reply += '\n';
    reply += kReplyNextStep;
    // The first plan step is offered as the next one; the default wording covers an empty plan or
    // a blank first step.
    if (!task->Plan.empty() && !isBlank(task->Plan.front())) {
        reply += task->Plan.front();
    }
    else {
        reply += kReplyDefaultStep;
    }
    reply += '\n';
    reply += kReplyProduction;
    // The user's words are quoted back trimmed, and a blank message adds no comment line.
    if (const std::string_view comment = trimSpace(text); !comment.empty()) {
        reply += '\n';
        reply += kReplyComment;
        reply += comment;
    }
    return reply;
}

bool pageNeedsTask(const PageResult& page)
{
    // True exactly when one of the page rules before the last matches. The two must change
    // together: a condition added only here would yield tasks with the catch-all title, and one
    // added only there would never be seeded.
    return page.Status == 0 || page.Status >= 400 || !page.RedirectTo.empty() ||
           (isPage(page) && (page.Title.empty() || page.Desc.empty())) || page.ImgNoAlt > 0 ||
           !page.SitemapIssues.empty();
}

OstrikTask ostrikTaskFromPage(const PageResult& page, std::string_view baseURL)
{
    const auto& rules = pageRules();
    // Dereferenced unchecked because the last rule accepts every page. One task names one problem:
    // where isPage holds, status 200 with no redirect, an empty title and 3 images without alt
    // gives "missing_title".
    const PageRule& rule =
        *std::find_if(rules.begin(), rules.end(), [&](const PageRule& r) { return r.matches(page); });
    OstrikTask task;
    task.SourceTab = "internal";
    task.BaseURL = std::string(baseURL);
    task.URL = page.URL;
    task.Title = std::string(rule.title);
    task.Severity = std::string(rule.severity);
    task.Code = std::string(rule.code);
    task.Description = page.ErrorText;
    task.AffectedURLs = {page.URL};
    // Records all the values the rules look at, so problems passed over by the first match can
    // still be seen in the task. No sitemap issues are recorded as null, not as an empty list.
    task.Evidence = json::Object{
        {"status", page.Status},
        {"redirect_to", page.RedirectTo},
        {"title", page.Title},
        {"description", page.Desc},
        {"img_no_alt", page.ImgNoAlt},
        {"sitemap_issues", page.SitemapIssues.empty() ? json::Value(nullptr) : json::Value(page.SitemapIssues)},
    };
    return task;
}

std::vector<OstrikTask> seedOstrikTasksFromAudit(const AppState& state, int limit)
{
    std::vector<OstrikTask> tasks;
    // Raising a negative limit to 0 matters: cast directly, -1 would become a huge unsigned number
    // and lift the limit.
    const auto full = [&] { return tasks.size() >= static_cast<std::size_t>(std::max(limit, 0)); };
    const std::string baseURL = currentAuditBaseURL(state);
    // Issues take their places first and pages get what is left: with a limit of 5 and 3 issues,
    // at most 2 page tasks follow. The two sources are not compared, so a page named in an issue
    // can also get a task of its own.
    for (const IssueRecord& issue : state.snapIssues()) {
        tasks.push_back(normalizeOstrikTask(taskFromIssue(issue, baseURL), state));
        if (full()) {
            return tasks;
        }
    }
    // The shared rows of one moment, read where they lie: a task shows no inlink count.
    const PageRows rows = state.read([](const AuditData& d) { return d.internal; });
    // Runs after the read has returned, because normalizeOstrikTask may itself take the store's
    // read lock for a missing base URL.
    for (const PageRow& row : rows) {
        const PageResult& page = *row;
        if (!pageNeedsTask(page)) {
            continue;
        }
        tasks.push_back(normalizeOstrikTask(ostrikTaskFromPage(page, baseURL), state));
        if (full()) {
            return tasks;
        }
    }
    return tasks;
}

} // namespace orv::assistant
