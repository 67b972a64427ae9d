/*
 * Checks how audit data becomes repair tasks and the Russian texts shown for them. Issues and
 * crawled pages held in an AppState are seeded into OstrikTask values, gaps in a task are filled
 * with defaults, and the task's words pick its five-step plan, which the intro message and the
 * local replies then quote. Expected strings are compared exactly, so a change of wording,
 * numbering or blank lines in the output fails here. Tests that need stored data use a fixture
 * with its own AppState, and those must load issues or pages before seeding.
 */
#include "assistant/tasks.h"

#include "store/audit_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::assistant {
namespace {

// Splits on line feeds and pushes whatever follows the last one, so the result has at least one
// element. "a\n\nb" gives "a", "", "b", an empty text gives one empty line, and a trailing line
// feed adds an empty last line. Keeping empty lines lets the tests below address message lines by
// index.
std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
        lines.push_back(text.substr(start, lf - start));
        start = lf + 1;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// Sets just the four text fields in which the plan cases place their words; the rest stays at its
// default, so a chosen plan can be traced to one of these texts.
OstrikTask taskWith(std::string code, std::string title, std::string description = "", std::string howToFix = "")
{
    OstrikTask task;
    task.Code = std::move(code);
    task.Title = std::move(title);
    task.Description = std::move(description);
    task.HowToFix = std::move(howToFix);
    return task;
}

// Covers the two middle steps, which vary with the task, and the three fixed ones around them.
// Matching ignores case ("4XX", "Big IMAGE") and accepts a word inside a longer one: "alternate"
// holds "alt" and so gets the image steps. When several words occur, rule order decides: "302
// title" gets the redirect steps, and "Missing title" wins over the code missing_description.
// Reordering the rules therefore changes plans.
TEST(OstrikPlan, FirstRuleWhoseWordOccursChoosesTheMiddleLines)
{
    struct Case {
        const char* name;
        OstrikTask task;
        // Expected plan[2] and plan[3], the third and fourth steps counted from one.
        std::string third, fourth;
    };
    const std::vector<Case> cases = {
        {"broken link", taskWith("broken_links", "Ссылки на 404"),
         "Найти внутренние ссылки на битый URL и источник появления в sitemap.",
         "Выбрать действие: восстановить страницу, поставить 301 на релевантную страницу или убрать ссылку/sitemap "
         "URL."},
        {"4xx in the advice", taskWith("", "", "", "Ответы 4XX"),
         "Найти внутренние ссылки на битый URL и источник появления в sitemap.",
         "Выбрать действие: восстановить страницу, поставить 301 на релевантную страницу или убрать ссылку/sitemap "
         "URL."},
        {"server error", taskWith("", "Ошибки 5xx"), "Проверить серверные логи и повторяемость ошибки.",
         "Исправить причину 5xx до изменения SEO-метаданных."},
        {"redirect", taskWith("redirect_chain", ""), "Проверить цепочку редиректов и финальный статус.",
         "Сократить цепочку до одного 301 или заменить внутренние ссылки на финальный URL."},
        {"302 beats title", taskWith("", "302 title"), "Проверить цепочку редиректов и финальный статус.",
         "Сократить цепочку до одного 301 или заменить внутренние ссылки на финальный URL."},
        {"title beats description", taskWith("missing_description", "Missing title"),
         "Собрать список затронутых страниц и их текущие title.",
         "Подготовить уникальные title с ключевой фразой и брендом, без переспама."},
        {"description", taskWith("", "", "Meta Description пустой"), "Собрать страницы без description или с дублями.",
         "Подготовить уникальные description 120-160 символов с понятным оффером страницы."},
        {"alternate contains alt", taskWith("hreflang", "Hreflang alternate"), "Найти изображения без alt на странице.",
         "Добавить описательные alt без перечисления ключей."},
        {"image", taskWith("", "Big IMAGE"), "Найти изображения без alt на странице.",
         "Добавить описательные alt без перечисления ключей."},
        {"sitemap", taskWith("sitemap_issue", ""), "Сверить sitemap с фактическими статусами URL.",
         "Убрать из sitemap не-200, редиректы, noindex и canonicalized URL."},
        {"lighthouse", taskWith("", "Lighthouse score"), "Разобрать метрики LCP/FCP/CLS/TBT и самые тяжёлые ресурсы.",
         "Сначала исправлять изображения, критический CSS/JS и кеширование."},
        {"speed", taskWith("", "", "", "Page SPEED"), "Разобрать метрики LCP/FCP/CLS/TBT и самые тяжёлые ресурсы.",
         "Сначала исправлять изображения, критический CSS/JS и кеширование."},
        {"nothing known", taskWith("canonical", "Canonical"), "Составить минимальный diff исправления.",
         "После изменения повторить аудит этой страницы в Orvanta."},
        {"empty task", OstrikTask{}, "Составить минимальный diff исправления.",
         "После изменения повторить аудит этой страницы в Orvanta."},
    };
    for (const auto& c : cases) {
        // Adds the case name to a failure message, since all cases share the same assertions.
        SCOPED_TRACE(c.name);
        const std::vector<std::string> plan = buildOstrikPlan(c.task);
        // Must be fatal, because the checks below index up to plan[4]. A wrong size ends the whole
        // test, so later cases are not run.
        ASSERT_EQ(plan.size(), 5u);
        EXPECT_EQ(plan[0], "Подтвердить проблему на URL и сохранить исходные данные как доказательство.");
        EXPECT_EQ(plan[1], "Готовить исправление в staging/diff, production не менять без подтверждения.");
        EXPECT_EQ(plan[2], c.third);
        EXPECT_EQ(plan[3], c.fourth);
        EXPECT_EQ(plan[4], "Перед production применением запросить подтверждение пользователя.");
    }
}

class OstrikTaskDefaults : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Differs from the base URL that a task brings itself in the tests below, which shows
        // whether the value came from the state or from the task.
        state_.write([](AuditData& data) { data.baseURL = "https://crawl.example"; });
    }
    AppState state_;
};

TEST_F(OstrikTaskDefaults, AnEmptyTaskGetsEveryDefault)
{
    const OstrikTask task = normalizeOstrikTask(OstrikTask{}, state_);
    EXPECT_TRUE(task.ID.starts_with("ft_")) << task.ID;
    EXPECT_FALSE(task.CreatedAt.empty());
    // A task without a creation time gets the same stamp in both fields, so a new task reads as
    // not yet changed.
    EXPECT_EQ(task.UpdatedAt, task.CreatedAt);
    EXPECT_EQ(task.Status, "draft");
    EXPECT_EQ(task.BaseURL, "https://crawl.example");
    EXPECT_EQ(task.URL, "");
    EXPECT_EQ(task.Title, "Задача из аудита");
    EXPECT_EQ(task.Severity, "normal");
    // The default title must not steer the plan: the result equals that of a wholly empty task,
    // which is the general fallback pair of middle steps.
    EXPECT_EQ(task.Plan, buildOstrikPlan(OstrikTask{}));
    EXPECT_EQ(task.Verification,
              (std::vector<std::string>{"Повторно проверить URL в Orvanta.",
                                        "Убедиться, что статус/метаданные/ссылки соответствуют плану.",
                                        "Проверить, что DOCX/XLSX отчёт отражает исправление.",
                                        "Если был серверный деплой, выполнить smoke-check публичного URL."}));
}

// Two tasks cover the fallbacks. The first has only URLs, so its URL is the first affected one and
// its title the generic URL wording. The second has a code as well, and the code becomes the
// title, so a code ranks above a URL there.
TEST_F(OstrikTaskDefaults, GivenValuesStayAndGapsFollowTheirRules)
{
    OstrikTask onlyURLs;
    onlyURLs.AffectedURLs = {"https://site.example/a", "https://site.example/b"};
    // Blank text counts as missing and becomes "draft", whereas " in_progress " further down keeps
    // its outer spaces: trimming decides only whether there is a value, not what is stored.
    onlyURLs.Status = "  ";
    const OstrikTask fromURLs = normalizeOstrikTask(onlyURLs, state_);
    EXPECT_EQ(fromURLs.URL, "https://site.example/a");
    EXPECT_EQ(fromURLs.Title, "Проблема на URL");
    EXPECT_EQ(fromURLs.Status, "draft");

    OstrikTask given;
    given.ID = "ft_1700000000000_abcde";
    given.CreatedAt = "2024-01-02T03:04:05+03:00";
    given.Status = " in_progress ";
    given.BaseURL = "https://own.example";
    given.Code = "missing_title";
    given.Severity = "critical";
    given.Plan = {"mine"};
    given.Verification = {"check"};
    // 250 entries exceed the cap of 200. They are all the same URL, so the expected size of 200
    // also shows that duplicates are not merged.
    given.AffectedURLs.assign(250, "https://site.example/x");
    const OstrikTask kept = normalizeOstrikTask(given, state_);
    EXPECT_EQ(kept.ID, given.ID);
    EXPECT_EQ(kept.CreatedAt, given.CreatedAt);
    EXPECT_NE(kept.UpdatedAt, "");
    EXPECT_EQ(kept.Status, " in_progress ") << "a status with text is kept untouched";
    EXPECT_EQ(kept.BaseURL, "https://own.example");
    EXPECT_EQ(kept.Title, "missing_title");
    EXPECT_EQ(kept.Severity, "critical");
    EXPECT_EQ(kept.Plan, std::vector<std::string>{"mine"});
    EXPECT_EQ(kept.Verification, std::vector<std::string>{"check"});
    EXPECT_EQ(kept.AffectedURLs.size(), 200u);
    EXPECT_EQ(kept.URL, "https://site.example/x");
}

TEST(OstrikTexts, IntroListsTheTaskPlanAndChecks)
{
    OstrikTask task;
    task.Title = "Нет title";
    // A URL made only of spaces is shown as a dash, the same as having none to show.
    task.URL = "   ";
    task.Status = "draft";
    task.Plan = {"Шаг один", "Шаг два"};
    task.Verification = {"Проверить"};
    EXPECT_EQ(ostrikIntroMessage(task), "Принял FixTask: Нет title\n"
                                        "URL: —\n"
                                        "Статус: draft\n"
                                        "\n"
                                        "План:\n"
                                        "1. Шаг один\n"
                                        "2. Шаг два\n"
                                        "\n"
                                        "Проверка:\n"
                                        "1. Проверить");

    task.URL = "https://site.example/";
    const std::vector<std::string> lines = linesOf(ostrikIntroMessage(task));
    // Three header lines, a blank, the plan heading, two steps, a blank, the check heading and one
    // check make 10.
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[1], "URL: https://site.example/");
    EXPECT_EQ(lines[3], "") << "after the status";
    // Plan steps start at index 5, after the header, the blank line and the heading. With two
    // steps the separating blank line is at index 7.
    EXPECT_EQ(lines[5 + task.Plan.size()], "") << "after the plan";
}

TEST(OstrikTexts, LocalReplies)
{
    // A null task is valid input and yields an invitation to choose one, without quoting the
    // user's message.
    EXPECT_EQ(ostrikReply("что дальше?", nullptr),
              "Я на месте. Выбери FixTask или передай проблему из таблицы, и я подготовлю план исправления.");

    OstrikTask task;
    task.Title = "Редирект";
    task.Plan = {"Проверить цепочку", "Второй"};
    // A blank message adds no comment line, so the reply has three lines. The message " ok " below
    // is trimmed and adds a fourth.
    EXPECT_EQ(ostrikReply("   ", &task), "Зафиксировал. Активная задача: Редирект\n"
                                         "Следующий безопасный шаг: Проверить цепочку\n"
                                         "Production не трогаем без отдельного подтверждения.");
    const std::vector<std::string> withComment = linesOf(ostrikReply(" ok ", &task));
    ASSERT_EQ(withComment.size(), 4u);
    EXPECT_EQ(withComment[3], "Комментарий учту: ok");

    // Only the first step is considered. When it is blank, the reply uses the stock wording and
    // does not move on to "Второй"; an empty plan ends the same way.
    task.Plan = {"  ", "Второй"};
    EXPECT_EQ(linesOf(ostrikReply("", &task))[1], "Следующий безопасный шаг: подтвердить проблему и подготовить diff.");
    task.Plan.clear();
    EXPECT_EQ(linesOf(ostrikReply("", &task))[1], "Следующий безопасный шаг: подтвердить проблему и подготовить diff.");
}

// ---------------------------------------------------------------------------
// Seeding

IssueRecord issue(std::string code, std::size_t urls)
{
    // URLs are numbered from p0, so a test can tell which one was taken first. The evidence is a
    // fixed single-element array, independent of the requested URL count.
    IssueRecord record;
    record.Code = std::move(code);
    record.Severity = "high";
    // Reads record.Code rather than the parameter, which has already been moved from.
    record.Title = "Title of " + record.Code;
    record.Description = "Описание";
    record.HowToFix = "Совет";
    for (std::size_t i = 0; i < urls; ++i) {
        record.URLs.push_back(SharedText("https://site.example/p" + std::to_string(i)));
    }
    record.Evidence["sample_urls"] = json::Value::array({"https://site.example/p0"});
    return record;
}

// The defaults describe a page with nothing to fix when the status is 200: an HTML type, a title
// and a description. Each test then spoils one property, and an empty title or description is
// passed explicitly.
PageResult page(std::string url, std::int64_t status, std::string title = "T", std::string desc = "D")
{
    PageResult row;
    row.URL = std::move(url);
    row.Status = status;
    row.ContentType = SharedText("text/html");
    row.Title = std::move(title);
    row.Desc = std::move(desc);
    return row;
}

class OstrikSeeding : public ::testing::Test {
protected:
    void SetUp() override
    {
        state_.write([](AuditData& data) { data.baseURL = "https://site.example"; });
    }
    AppState state_;
};

// Ten issues compete for eight places, so code_0 to code_7 are taken in stored order. The 404 page
// would earn a task by itself, but the issues have used up the limit.
TEST_F(OstrikSeeding, IssuesComeFirstAndTheLimitHolds)
{
    std::vector<IssueRecord> issues;
    for (int i = 0; i < 10; ++i) {
        issues.push_back(issue("code_" + std::to_string(i), 2));
    }
    state_.replaceIssues(issues);
    state_.addInternal(page("https://site.example/missing", 404, ""));

    const std::vector<OstrikTask> tasks = seedOstrikTasksFromAudit(state_, 8);
    ASSERT_EQ(tasks.size(), 8u);
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        EXPECT_EQ(tasks[i].SourceTab, "issues");
        EXPECT_EQ(tasks[i].Code, "code_" + std::to_string(i));
    }
    EXPECT_EQ(seedOstrikTasksFromAudit(state_, 0).size(), 1u) << "a limit below 1 still seeds one";
}

TEST_F(OstrikSeeding, AnIssueTaskCarriesTheRecord)
{
    // 150 URLs exceed the cap for seeded issues, which is 80 and thus tighter than the 200 that
    // normalizing allows. The first URL, p0, survives the cut and becomes the task's URL.
    state_.replaceIssues({issue("many_urls", 150)});
    const std::vector<OstrikTask> tasks = seedOstrikTasksFromAudit(state_, 8);
    ASSERT_EQ(tasks.size(), 1u);
    const OstrikTask& task = tasks[0];
    EXPECT_EQ(task.AffectedURLs.size(), 80u);
    EXPECT_EQ(task.URL, "https://site.example/p0");
    EXPECT_EQ(task.BaseURL, "https://site.example");
    EXPECT_EQ(task.Title, "Title of many_urls");
    EXPECT_EQ(task.Severity, "high");
    EXPECT_EQ(task.Description, "Описание");
    EXPECT_EQ(task.HowToFix, "Совет");
    EXPECT_EQ(task.Evidence.at("sample_urls"), json::Value::array({"https://site.example/p0"}));
    EXPECT_EQ(task.Status, "draft");
    EXPECT_EQ(task.Plan.size(), 5u);
}

TEST_F(OstrikSeeding, WithoutIssuesProblemPagesAreUsed)
{
    PageResult redirect = page("https://site.example/old", 301);
    redirect.RedirectTo = SharedText("https://site.example/new");
    PageResult noAlt = page("https://site.example/gallery", 200);
    noAlt.ImgNoAlt = 3;
    PageResult sitemap = page("https://site.example/listed", 200);
    sitemap.SitemapIssues = {"noindex in sitemap"};
    // Status 0 stands for a page that gave no response; its error text later becomes the task's
    // description.
    PageResult silent = page("https://site.example/silent", 0);
    silent.ErrorText = SharedText("connection refused");
    state_.addInternal(page("https://site.example/", 200));
    // This page also lacks a title, yet it must give a single not_found task, because the status
    // is judged before the metadata.
    state_.addInternal(page("https://site.example/missing", 404, ""));
    state_.addInternal(redirect);
    state_.addInternal(page("https://site.example/broken", 503));
    state_.addInternal(page("https://site.example/untitled", 200, ""));
    state_.addInternal(page("https://site.example/nodesc", 200, "T", ""));
    state_.addInternal(noAlt);
    state_.addInternal(sitemap);
    state_.addInternal(silent);
    // A download has no title of its own to write: no task.
    PageResult download = page("https://site.example/example.py", 200, "", "");
    download.ContentType = SharedText("text/plain");
    state_.addInternal(download);

    const std::vector<OstrikTask> tasks = seedOstrikTasksFromAudit(state_, 20);
    struct Want {
        std::string url, code, severity, title;
    };
    // In the order the pages were added, leaving out the home page and the download. The limit of
    // 20 is well above these eight, so it cannot hide an extra task.
    const std::vector<Want> want = {
        {"https://site.example/missing", "not_found", "high", "4xx ошибка"},
        {"https://site.example/old", "redirect", "medium", "Редирект"},
        {"https://site.example/broken", "server_error", "high", "5xx ошибка"},
        {"https://site.example/untitled", "missing_title", "normal", "Нет title"},
        {"https://site.example/nodesc", "missing_description", "normal", "Нет description"},
        {"https://site.example/gallery", "missing_alt", "normal", "Изображения без alt"},
        {"https://site.example/listed", "sitemap_issue", "medium", "Проблема sitemap"},
        {"https://site.example/silent", "no_response", "medium", "URL без ответа"},
    };
    // Fatal, because the loop and the evidence checks after it index tasks up to 7.
    ASSERT_EQ(tasks.size(), want.size()) << "the healthy home page and the download get no task";
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].url);
        EXPECT_EQ(tasks[i].URL, want[i].url);
        EXPECT_EQ(tasks[i].Code, want[i].code);
        EXPECT_EQ(tasks[i].Severity, want[i].severity);
        EXPECT_EQ(tasks[i].Title, want[i].title);
        EXPECT_EQ(tasks[i].SourceTab, "internal");
        EXPECT_EQ(tasks[i].AffectedURLs, std::vector<std::string>{want[i].url});
    }
    EXPECT_EQ(tasks[7].Description, "connection refused");
    const json::Object& evidence = tasks[1].Evidence;
    EXPECT_EQ(evidence.at("status"), 301);
    EXPECT_EQ(evidence.at("redirect_to"), "https://site.example/new");
    EXPECT_EQ(evidence.at("title"), "T");
    EXPECT_EQ(evidence.at("description"), "D");
    EXPECT_EQ(evidence.at("img_no_alt"), 0);
    // The key is present even when the page has no sitemap problems, with null in place of an
    // empty array. Code reading the evidence has to handle both null and an array.
    EXPECT_TRUE(evidence.at("sitemap_issues").is_null());
    EXPECT_EQ(tasks[6].Evidence.at("sitemap_issues"), json::Value::array({"noindex in sitemap"}));
}

// A healthy page is no reason for a task. Raising a limit of 0 to 1 sets only the maximum, so
// nothing is made up to fill it.
TEST_F(OstrikSeeding, AnEmptyAuditSeedsNothing)
{
    state_.addInternal(page("https://site.example/", 200));
    EXPECT_TRUE(seedOstrikTasksFromAudit(state_, 8).empty());
    EXPECT_TRUE(seedOstrikTasksFromAudit(state_, 0).empty());
}

TEST(OstrikTaskFromPage, TheFirstMatchingRuleWins)
{
    // Fits three rules at once: a 404 status, a redirect target and an empty title. The status
    // rule wins.
    PageResult notFoundRedirect = page("https://site.example/x", 404, "");
    notFoundRedirect.RedirectTo = SharedText("https://site.example/y");
    const OstrikTask task = ostrikTaskFromPage(notFoundRedirect, "https://site.example");
    EXPECT_EQ(task.Code, "not_found");
    EXPECT_EQ(task.BaseURL, "https://site.example");
    EXPECT_EQ(task.HowToFix, "");
    // Called directly, the conversion does not reject a healthy page but labels it page_issue. The
    // seeding tests show such a page giving no task, so a caller must not take a returned task as
    // proof of a problem.
    EXPECT_EQ(ostrikTaskFromPage(page("https://site.example/ok", 200), "").Code, "page_issue");
}

} // namespace
} // namespace orv::assistant
