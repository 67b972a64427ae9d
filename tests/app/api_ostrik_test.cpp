// The fix assistant's task and chat routes through the dispatcher, with the
// assistant service faked on loopback and both store files in a sandbox.
#include "app/package_state.h"
#include "assistant/store.h"
#include "assistant/store_files.h"
#include "assistant/tasks.h"
#include "core/config_dir.h"
#include "core/file_read.h"
#include "store/audit_store.h"
#include "tests/app/request.h"
#include "tests/support/fake_maker_server.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_fakes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace orv {

using namespace assistant;

namespace {

constexpr std::string_view kChat = "/api/ostrik/chat";

class OstrikRoutesTest : public ::testing::Test {
protected:
    // A test names its own service: useService() points the program at the fake, and the create
    // test with an unreachable service sets a closed port. A test that does neither runs with an
    // empty origin.
    void SetUp() override { program_.assistantService.origin.clear(); }

    // The route is joined to the prefix unchanged, so an empty name or a trailing slash reaches
    // the dispatcher exactly as the test wrote it. The fourth argument is the query, which these
    // tests leave empty.
    HttpReply call(std::string method, std::string route, std::string body = {})
    {
        return test::callAPI(program_, std::move(method), "/api/ostrik/" + route, {}, std::move(body));
    }

    // A successful JSON reply, parsed.
    json::Value okJSON(std::string method, std::string route, std::string body = {})
    {
        const HttpReply reply = call(std::move(method), std::move(route), std::move(body));
        // These are EXPECT and not ASSERT because the helper returns a value, and gtest's fatal
        // assertions need a function that returns void. The body is printed on a wrong status,
        // since it holds the reason for the refusal.
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(test::headerOf(reply, "Content-Type"), "application/json");
        return json::Value::parse(reply.body);
    }

    OstrikState storedTasks()
    {
        // The result of hold() is used inside this one statement and not kept in a variable, so
        // the helper holds nothing while a route runs.
        auto state = program_.assistantFiles.hold().loadOstrikState();
        EXPECT_TRUE(state) << state.error().message;
        // After a failed load the test is already marked as failed; the empty state only spares
        // the caller from reading a value that is not there.
        return state ? *state : OstrikState{};
    }

    std::string tasksFileText() const
    {
        // The first value_or covers a failed read and the second a file without content to give,
        // so both come out as "<missing>". A file that is there but empty gives an empty string
        // instead, which keeps the two apart.
        return readFileIfExists(program_.assistantFiles.ostrikStorePath()).value_or(std::nullopt).value_or("<missing>");
    }

    // Writes to the store directly, past the routes, so a test can start from a state that no
    // request has produced. A failed ASSERT returns from this helper alone; the test that called
    // it runs on, marked as failed.
    void saveTasks(const OstrikState& state) { ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikState(state)); }

    // The parameter is a copy, so whatever saving does to the state, the caller's object keeps the
    // values it was built with.
    void saveAccess(OstrikAccessState state)
    {
        ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(state));
    }

    void useService() { program_.assistantService.origin = service_.origin(); }

    // The order of these members matters, since they are built from top to bottom and destroyed in
    // reverse. The folder has to exist before config_ takes its path, and both variables have to
    // be set before program_ is built, so that it starts in the sandbox. At the end the program
    // goes first and the folder last.
    test::SandboxDir sandbox_;
    test::ScopedEnv config_{"XDG_CONFIG_HOME", sandbox_.path().string()};
    test::ScopedEnv store_{"ORVANTA_SECRET_STORE", std::string("file")};
    test::FakeService service_;
    PackageState program_;
};

// Each stored task begins with the same old date in both time fields, so a test can tell whether a
// route touched it. Comparing a task from the store with a fresh storedTask() of the same id and
// title checks it as a whole.
OstrikTask storedTask(std::string id, std::string title)
{
    OstrikTask task;
    task.ID = std::move(id);
    task.CreatedAt = "2024-01-01T00:00:00+03:00";
    task.UpdatedAt = task.CreatedAt;
    task.Status = "draft";
    task.Title = std::move(title);
    task.Severity = "normal";
    task.URL = "https://site.example/";
    task.Plan = {"Первый шаг"};
    return task;
}

// The secret is filled in so that the state reply can be checked for saying that one exists
// without carrying it.
OstrikAccessProfile profile(std::string id)
{
    OstrikAccessProfile p;
    p.ID = std::move(id);
    p.Host = "ftp.site.example";
    p.Username = "deploy";
    p.Secret = "s3cret-value";
    return p;
}

OstrikFilePreview preview(std::string path, std::string content)
{
    OstrikFilePreview file;
    // The same id as the profile that accessWith() makes active, so the preview and the active
    // profile belong together.
    file.ProfileID = "oa_1";
    file.Path = std::move(path);
    file.Type = "file";
    file.ReadAt = "2024-05-06T07:08:09+03:00";
    // The size has to be read before the next line moves the text away; a moved-from string has no
    // dependable length. It counts bytes, so a Cyrillic letter in UTF-8 adds two.
    file.Size = static_cast<std::int64_t>(content.size());
    file.Content = std::move(content);
    return file;
}

TEST_F(OstrikRoutesTest, NamesAndMethods)
{
    struct Case {
        const char* method;
        const char* route;
        int status;
        std::string body;
    };
    // A 405 row is a known name asked with the wrong method, and a 404 row is a name that matches
    // nothing. Names are compared exactly: "Seed" and "diff/Approve" fail on a capital letter, and
    // "state/" fails on its slash with GET as well as POST, although "state" answers to both.
    const std::vector<Case> cases = {
        {"GET", "seed", 405, "method not allowed\n"},
        {"GET", "clear", 405, "method not allowed\n"},
        {"PUT", "message", 405, "method not allowed\n"},
        {"POST", "state/", 404, "404 page not found\n"},
        {"GET", "state/", 404, "404 page not found\n"},
        {"POST", "tasks", 404, "404 page not found\n"},
        {"POST", "", 404, "404 page not found\n"},
        {"POST", "Seed", 404, "404 page not found\n"},
        {"POST", "apply/", 404, "404 page not found\n"},
        {"GET", "access/save", 405, "method not allowed\n"},
        {"POST", "diff/Approve", 404, "404 page not found\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.route);
        const HttpReply reply = call(c.method, c.route);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(test::headerOf(reply, "Content-Type"), "text/plain; charset=utf-8");
        // A refusal carries the cross-origin header too; without it a browser would hide the
        // status and text from a page of another origin.
        EXPECT_EQ(test::headerOf(reply, "Access-Control-Allow-Origin"), "*");
    }
    EXPECT_EQ(tasksFileText(), "<missing>") << "a refused request writes nothing";

    saveTasks({{storedTask("ft_1", "A")}, {}});
    const HttpReply byGet = call("GET", "state");
    // The broken JSON shows that state does not look at its body: the reply to POST equals the
    // reply to GET byte for byte.
    const HttpReply byPost = call("POST", "state", "{not json");
    EXPECT_EQ(byGet.status, 200);
    EXPECT_EQ(byGet.body, byPost.body);
}

TEST_F(OstrikRoutesTest, StateOfAnEmptyStoreAndAStoreThatCannotBeRead)
{
    const json::Value empty = okJSON("GET", "state");
    // Empty lists do not all look alike in this reply: tasks and messages are null, while
    // access_profiles is an empty array. A reader of the reply has to accept both forms.
    EXPECT_TRUE(empty.at("tasks").is_null());
    EXPECT_TRUE(empty.at("messages").is_null());
    EXPECT_EQ(empty.at("access_profiles"), json::Value::array());
    EXPECT_EQ(empty.at("ok"), true);
    EXPECT_EQ(empty.at("file"), (wrenletConfigDir() / "ostrik_tasks.json").string());
    EXPECT_EQ(empty.at("access_file"), (wrenletConfigDir() / "ostrik_access.json").string());

    // Nothing has been saved yet, so the folder may not exist, and an ofstream does not create
    // folders; it would just fail to open.
    std::filesystem::create_directories(program_.assistantFiles.ostrikStorePath().parent_path());
    {
        // The inner block closes the stream, which puts the brace on disk before the route reads
        // the file.
        std::ofstream broken(program_.assistantFiles.ostrikStorePath());
        broken << "{";
    }
    const HttpReply reply = call("GET", "state");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(test::headerOf(reply, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_FALSE(reply.body.empty());
    // An update has to load the list before it can change it, so it stops at the same unreadable
    // file. The brace still being there afterwards shows that the damaged file was not replaced by
    // an empty list.
    EXPECT_EQ(call("POST", "update", R"({"id":"x"})").status, 500);
    EXPECT_EQ(tasksFileText(), "{") << "a load failure saves nothing";
}

TEST_F(OstrikRoutesTest, ClearEmptiesTheTaskFileAndKeepsTheProfiles)
{
    // The message is filled by position: id, time, role, task id, text. The empty fourth value
    // makes it a message that belongs to no task.
    saveTasks({{storedTask("ft_1", "A")}, {OstrikMessage{"om_1", "2024-01-01T00:00:00+03:00", "user", "", "hi"}}});
    OstrikAccessState access;
    // ActiveID is left unset, yet the state reply below names oa_1 as active: with no choice
    // stored, the single profile counts as the chosen one.
    access.Profiles = {profile("oa_1")};
    saveAccess(access);

    const json::Value cleared = okJSON("POST", "clear");
    EXPECT_TRUE(cleared.at("tasks").is_null());
    // State is asked for separately, so the check covers what clear saved and not just what it
    // answered.
    const json::Value state = okJSON("GET", "state");
    EXPECT_TRUE(state.at("tasks").is_null());
    EXPECT_TRUE(state.at("messages").is_null());
    ASSERT_EQ(state.at("access_profiles").size(), 1u);
    EXPECT_EQ(state.at("access_profiles")[0].at("id"), "oa_1");
    EXPECT_EQ(state.at("access_profiles")[0].at("secret_configured"), true);
    // The key itself has to be absent, not merely blank; secret_configured is all the reply tells
    // about the secret.
    EXPECT_FALSE(state.at("access_profiles")[0].contains("secret"));
    EXPECT_EQ(state.at("active_access_id"), "oa_1");
}

TEST_F(OstrikRoutesTest, SeedPutsNewTasksInFrontAndTheirIntrosAtTheEnd)
{
    OstrikMessage older{"om_1", "2024-01-01T00:00:00+03:00", "user", "ft_old", "старое"};
    saveTasks({{storedTask("ft_old", "Old")}, {older}});

    // The audit has no issues yet, so there is nothing to make tasks from. That is still a 200,
    // with a count of 0 and the old list in the reply.
    const json::Value none = okJSON("POST", "seed");
    EXPECT_EQ(none.at("created"), 0);
    EXPECT_EQ(none.at("tasks").size(), 1u);
    const std::string untouched = tasksFileText();

    std::vector<IssueRecord> issues;
    for (const char* code : {"A", "B", "C"}) {
        IssueRecord issue;
        issue.Code = code;
        issue.Title = std::string("Issue ") + code;
        issue.Severity = "medium";
        issues.push_back(issue);
    }
    program_.appState.replaceIssues(issues);
    EXPECT_EQ(tasksFileText(), untouched) << "seeding nothing changes nothing";

    const json::Value seeded = okJSON("POST", "seed");
    EXPECT_EQ(seeded.at("created"), 3);
    const OstrikState stored = storedTasks();
    ASSERT_EQ(stored.Tasks.size(), 4u);
    // Each new task goes to the front in its turn, so the issues A, B, C end up as C, B, A, and
    // ft_old moves from index 0 to index 3.
    EXPECT_EQ(stored.Tasks[0].Code, "C");
    EXPECT_EQ(stored.Tasks[1].Code, "B");
    EXPECT_EQ(stored.Tasks[2].Code, "A");
    EXPECT_EQ(stored.Tasks[3].ID, "ft_old");
    ASSERT_EQ(stored.Messages.size(), 4u);
    EXPECT_EQ(stored.Messages[0], older);
    // Intros are appended in issue order while the tasks stand in reverse, so the two indexes run
    // in opposite directions. With i = 0, Tasks[2] (A) goes with Messages[1]; with i = 2, Tasks[0]
    // (C) goes with Messages[3]. Messages[0] is the older message.
    for (std::size_t i = 0; i < 3; ++i) {
        const OstrikTask& task = stored.Tasks[2 - i];
        const OstrikMessage& intro = stored.Messages[1 + i];
        EXPECT_EQ(intro.Role, "agent");
        EXPECT_EQ(intro.TaskID, task.ID);
        EXPECT_EQ(intro.Text, ostrikIntroMessage(task));
        EXPECT_TRUE(intro.ID.starts_with("om_"));
    }
    EXPECT_EQ(seeded.at("tasks").size(), 4u) << "the reply shows the saved lists";
    EXPECT_EQ(seeded.at("messages").size(), 4u);
}

TEST_F(OstrikRoutesTest, CreateWithABodyThatIsNotJSONAndTheServiceUnreachable)
{
    // A closed loopback port refuses the connection, so the service counts as unreachable without
    // any traffic leaving the machine.
    program_.assistantService.origin = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort());
    // A body that does not parse is taken as a task with nothing filled in: the request succeeds,
    // and the id, status, title and severity below are the defaults.
    const json::Value reply = okJSON("POST", "create", "this is not json");
    const json::Value& task = reply.at("task");
    EXPECT_TRUE(task.at("id").get<std::string>().starts_with("ft_"));
    EXPECT_EQ(task.at("status"), "draft");
    EXPECT_EQ(task.at("title"), "Задача из аудита");
    EXPECT_EQ(task.at("severity"), "normal");

    const OstrikState stored = storedTasks();
    ASSERT_EQ(stored.Tasks.size(), 1u);
    EXPECT_EQ(stored.Tasks[0].ID, task.at("id"));
    // With no service to ask, the plan is the local one, equal to the plan of a task with no
    // fields set. The intro in the message list is the local text as well.
    EXPECT_EQ(stored.Tasks[0].Plan, buildOstrikPlan(OstrikTask{}));
    ASSERT_EQ(stored.Messages.size(), 1u);
    EXPECT_EQ(stored.Messages[0].Role, "agent");
    EXPECT_EQ(stored.Messages[0].Text, ostrikIntroMessage(stored.Tasks[0]));

    // A second task of the same id stands in front of the first.
    const std::string again = R"({"task":{"id":")" + stored.Tasks[0].ID + R"(","title":"Again"}})";
    // The id from the body is kept and not checked against the list, so create adds a task even
    // then; changing a stored one is left to update.
    okJSON("POST", "create", again);
    const OstrikState twice = storedTasks();
    ASSERT_EQ(twice.Tasks.size(), 2u);
    EXPECT_EQ(twice.Tasks[0].ID, twice.Tasks[1].ID);
    EXPECT_EQ(twice.Tasks[0].Title, "Again");
}

TEST_F(OstrikRoutesTest, CreateTakesThePlanAndReplyOfTheService)
{
    useService();
    // Each part of this answer is looked for in its own place below: mode and provider in the
    // task's evidence, plan and verification in its lists, and reply as the text of the first
    // message.
    service_.reply("POST", std::string(kChat),
                   {{.body = R"({"ok":true,"mode":"remote","provider":"p","reply":"План готов",)"
                             R"("plan":["один","два","три"],"verification":["проверка"]})"}});
    OstrikAccessState access;
    access.Profiles = {profile("oa_1")};
    access.ActiveID = "oa_1";
    saveAccess(access);

    const json::Value reply =
        okJSON("POST", "create", R"({"task":{"title":"Нет title","url":"https://site.example/a","code":7}})");
    const OstrikState stored = storedTasks();
    ASSERT_EQ(stored.Tasks.size(), 1u);
    const OstrikTask& task = stored.Tasks[0];
    EXPECT_EQ(task.Title, "Нет title") << "a key of the wrong type leaves the others";
    EXPECT_EQ(task.Code, "");
    EXPECT_EQ(task.Plan, (std::vector<std::string>{"один", "два", "три"}));
    EXPECT_EQ(task.Verification, std::vector<std::string>{"проверка"});
    EXPECT_EQ(task.Evidence.at("ostrik_mode"), "remote");
    EXPECT_EQ(task.Evidence.at("ostrik_provider"), "p");
    EXPECT_FALSE(task.Evidence.contains("local_access")) << "the decoration went to the service only";
    EXPECT_FALSE(task.Evidence.contains("selected_file"));
    ASSERT_EQ(stored.Messages.size(), 1u);
    EXPECT_EQ(stored.Messages[0].Text, "План готов");
    EXPECT_EQ(reply.at("task").at("plan").size(), 3u);

    // The fake keeps the requests it received, so the outgoing body can be compared with the
    // stored task. The message in it is a fixed sentence, since create has no user text to pass
    // on.
    const json::Value sent = json::Value::parse(service_.requests().at(0).body);
    EXPECT_EQ(sent.at("task").at("evidence").at("local_access").at("profile_id"), "oa_1");
    EXPECT_EQ(sent.at("message"), "Подготовь безопасный план исправления для FixTask.");
}

TEST_F(OstrikRoutesTest, UpdateSetsTheStatusAndSaysSo)
{
    saveTasks({{storedTask("ft_1", "A"), storedTask("ft_2", "B")}, {}});
    // The blanks around the status check the trimming: the stored value and the message both show
    // it without them.
    okJSON("POST", "update", R"({"id":"ft_2","status":" fixed "})");
    OstrikState stored = storedTasks();
    EXPECT_EQ(stored.Tasks[1].Status, "fixed");
    EXPECT_NE(stored.Tasks[1].UpdatedAt, "2024-01-01T00:00:00+03:00");
    // The neighbour is compared as a whole, so an update that hit the wrong task or renewed both
    // dates would show.
    EXPECT_EQ(stored.Tasks[0], storedTask("ft_1", "A"));
    ASSERT_EQ(stored.Messages.size(), 1u);
    EXPECT_EQ(stored.Messages[0].Text, "Статус задачи изменён: fixed");
    EXPECT_EQ(stored.Messages[0].TaskID, "ft_2");
    EXPECT_EQ(stored.Messages[0].Role, "agent");

    // A status of blanks alone trims to nothing and leaves the old one in place, and the last
    // message still names "fixed" rather than an empty status.
    okJSON("POST", "update", R"({"id":"ft_2","status":"   "})");
    stored = storedTasks();
    EXPECT_EQ(stored.Tasks[1].Status, "fixed");
    EXPECT_EQ(stored.Messages.back().Text, "Статус задачи изменён: fixed");

    // An unknown id is not an error: the reply is 200 with the current lists, and neither a task
    // nor a message is added.
    const OstrikState before = storedTasks();
    const json::Value unknown = okJSON("POST", "update", R"({"id":"ft_404","status":"fixed"})");
    EXPECT_EQ(storedTasks(), before);
    EXPECT_EQ(unknown.at("tasks").size(), 2u);
}

TEST_F(OstrikRoutesTest, MessagesWithoutTheService)
{
    useService();
    saveTasks({{storedTask("ft_1", "A")}, {}});

    // The text is judged after trimming, and the refusal comes before anything is stored, so no
    // empty message is left behind.
    const HttpReply blank = call("POST", "message", R"({"task_id":"ft_1","text":"   "})");
    EXPECT_EQ(blank.status, 400);
    EXPECT_EQ(blank.body, "message text required\n");
    EXPECT_TRUE(storedTasks().Messages.empty());

    // A message with the role agent is stored as a note and draws no answer, which is why the list
    // holds one entry and not two.
    okJSON("POST", "message", R"({"task_id":"ft_1","role":"agent","text":" заметка "})");
    OstrikState stored = storedTasks();
    ASSERT_EQ(stored.Messages.size(), 1u);
    EXPECT_EQ(stored.Messages[0].Role, "agent");
    EXPECT_EQ(stored.Messages[0].Text, "заметка");

    // Without a role the message counts as the user's. Its task does not exist, but the message is
    // kept under that id all the same, and the answer is the local one made with a null task.
    okJSON("POST", "message", R"({"task_id":"ft_missing","text":"помоги"})");
    stored = storedTasks();
    ASSERT_EQ(stored.Messages.size(), 3u);
    EXPECT_EQ(stored.Messages[1].Role, "user");
    EXPECT_EQ(stored.Messages[1].TaskID, "ft_missing");
    EXPECT_EQ(stored.Messages[1].Text, "помоги");
    EXPECT_EQ(stored.Messages[2].Role, "agent");
    EXPECT_EQ(stored.Messages[2].Text, ostrikReply("помоги", nullptr));
    EXPECT_TRUE(service_.requests().empty()) << "neither message asks the service";

    // With the service failing, a known task gets the local reply.
    service_.reply("POST", std::string(kChat), {{.status = 503, .body = "down", .contentType = "text/plain"}});
    okJSON("POST", "message", R"({"task_id":"ft_1","text":" ok "})");
    stored = storedTasks();
    // The local reply is made from the trimmed text and the stored task, so it can differ from the
    // one given for an unknown task.
    EXPECT_EQ(stored.Messages.back().Text, ostrikReply("ok", &stored.Tasks[0]));
    // A failed call must leave the task as it was: no new plan, no evidence and no new date.
    EXPECT_EQ(stored.Tasks[0], storedTask("ft_1", "A"));
}

TEST_F(OstrikRoutesTest, AUserMessageSendsTheChatAndTakesTheAnswer)
{
    useService();
    saveTasks({{storedTask("ft_1", "A")}, {}});
    service_.reply("POST", std::string(kChat),
                   {{.body = R"({"ok":true,"mode":"remote","model":"m","reply":"Сделаем","plan":["x"]})"}});
    okJSON("POST", "message", R"({"task_id":"ft_1","text":"  что делать?  "})");

    const OstrikState stored = storedTasks();
    // The user's message is stored first and the answer after it, so the answer is at index 1.
    ASSERT_EQ(stored.Messages.size(), 2u);
    EXPECT_EQ(stored.Messages[1].Text, "Сделаем");
    EXPECT_EQ(stored.Tasks[0].Plan, std::vector<std::string>{"x"});
    EXPECT_EQ(stored.Tasks[0].Evidence.at("ostrik_model"), "m");
    // Taking over an answer changes the plan and the evidence but not UpdatedAt, unlike setting a
    // status, which renews it.
    EXPECT_EQ(stored.Tasks[0].UpdatedAt, "2024-01-01T00:00:00+03:00");

    const json::Value sent = json::Value::parse(service_.requests().at(0).body);
    EXPECT_EQ(sent.at("message"), "что делать?");
    ASSERT_EQ(sent.at("messages").size(), 1u) << "the message just written goes along";
    EXPECT_EQ(sent.at("messages")[0].at("text"), "что делать?");
    EXPECT_FALSE(sent.at("task").contains("evidence")) << "no profile, no file: nothing to add";
}

class OstrikFileMessageTest : public OstrikRoutesTest {
protected:
    void SetUp() override
    {
        // The base has to run first, because it clears the origin that useService() then sets.
        OstrikRoutesTest::SetUp();
        useService();
        saveTasks({{storedTask("ft_1", "A")}, {}});
        // The answer names evil.php while the previews in these tests are of index.html, so the
        // path in a stored diff shows which side it was taken from.
        service_.reply("POST", std::string(kChat),
                       {{.body = R"({"ok":true,"reply":"Вот правка","proposed_diff":{"file_path":"evil.php",)"
                                 R"("content":"<h1>new</h1>\n"}})"}});
    }

    // The store begins with an approved diff of another task and a result of an earlier apply.
    // Having both in place lets a test see whether a new answer replaces them or leaves them
    // alone.
    OstrikAccessState accessWith(OstrikFilePreview file) const
    {
        OstrikAccessState access;
        access.Profiles = {profile("oa_1")};
        access.ActiveID = "oa_1";
        access.SelectedFile = std::move(file);
        OstrikProposedDiff old;
        old.ID = "od_1";
        old.TaskID = "ft_other";
        old.ProfileID = "oa_1";
        old.FilePath = "index.html";
        old.Status = "approved";
        access.ProposedDiff = old;
        OstrikApplyResult apply;
        apply.DiffID = "od_0";
        apply.ProfileID = "oa_1";
        apply.FilePath = "index.html";
        access.LastApply = apply;
        return access;
    }
};

TEST_F(OstrikFileMessageTest, ATruncatedPreviewStoresNoDiffAndNotesWhy)
{
    OstrikFilePreview cut = preview("index.html", "<h1>old</h1>\n...[truncated]");
    cut.Truncated = true;
    saveAccess(accessWith(cut));

    const json::Value reply =
        okJSON("POST", "message", R"({"task_id":"ft_1","text":"исправь","include_selected_file":true})");
    const OstrikState stored = storedTasks();
    // Refusing the diff does not fail the request: the answer is kept, and the reason follows it
    // after a blank line.
    EXPECT_EQ(stored.Messages.back().Text,
              "Вот правка\n\nDiff не сохранён: selected file must be a small full text preview before creating diff");

    const json::Value& diff = reply.at("proposed_diff");
    // The old diff keeps its id and status, but it now carries the task that was asked about and
    // the reason why no new diff was stored.
    EXPECT_EQ(diff.at("id"), "od_1");
    EXPECT_EQ(diff.at("task_id"), "ft_1");
    EXPECT_EQ(diff.at("status"), "approved");
    EXPECT_EQ(diff.at("last_error"), "selected file must be a small full text preview before creating diff");
    EXPECT_FALSE(reply.at("last_apply").is_null());

    const json::Value sent = json::Value::parse(service_.requests().at(0).body);
    // The service still receives the shortened preview, marked as such; only the storing of a diff
    // is held back.
    EXPECT_EQ(sent.at("task").at("evidence").at("selected_file").at("truncated"), true);
}

TEST_F(OstrikFileMessageTest, AFullTextPreviewStoresADraft)
{
    saveAccess(accessWith(preview("index.html", "<h1>old</h1>\n")));

    const json::Value reply =
        okJSON("POST", "message", R"({"task_id":"ft_1","text":"исправь","include_selected_file":true})");
    EXPECT_EQ(storedTasks().Messages.back().Text,
              "Вот правка\n\nStructured diff сохранён локально. Проверь, одобри и только потом применяй.");
    const json::Value& diff = reply.at("proposed_diff");
    // A new id and the status draft show that od_1 was replaced and that its approval does not
    // carry over to the new content.
    EXPECT_NE(diff.at("id"), "od_1");
    EXPECT_EQ(diff.at("status"), "draft");
    EXPECT_EQ(diff.at("task_id"), "ft_1");
    EXPECT_EQ(diff.at("file_path"), "index.html") << "the path is the preview's, not the answer's";
    EXPECT_EQ(diff.at("proposed_content"), "<h1>new</h1>\n");
    EXPECT_EQ(diff.at("provider_reply"), "Вот правка");
    // The apply result belonged to an earlier diff, so it goes when a new draft is stored.
    EXPECT_TRUE(reply.at("last_apply").is_null());

    // The same answer without the file asked for stores nothing.
    saveAccess(accessWith(preview("index.html", "<h1>old</h1>\n")));
    // Read after the store has been put back, because the first request replaced its diff. The
    // later comparison is of the whole text, so even a changed date would count as a write.
    const std::string before =
        readFileIfExists(program_.assistantFiles.ostrikAccessStorePath()).value_or(std::nullopt).value_or("");
    okJSON("POST", "message", R"({"task_id":"ft_1","text":"исправь"})");
    // The answer offers a diff here too, but without include_selected_file it is not considered,
    // so no note is added to the reply.
    EXPECT_EQ(storedTasks().Messages.back().Text, "Вот правка");
    EXPECT_EQ(readFileIfExists(program_.assistantFiles.ostrikAccessStorePath()).value_or(std::nullopt).value_or(""),
              before);
}

} // namespace
} // namespace orv
