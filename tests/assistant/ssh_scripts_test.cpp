// The SSH remote scripts without SSH: the exact command line the C++ side
// builds, run by a login shell as sshd runs it (SHELL -c LINE): dash, bash and
// BusyBox's sh, each also the `sh` the line starts, and zsh and fish with dash
// as that `sh`, over the cases of the SSH suites whose shape needs no server
// (no other owner, no swap); and csh-family logins, which must run nothing.

#include "assistant/detail/ssh_commands.h"
#include "assistant/ssh.h"

#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace orv::assistant {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

int exitStatus(std::string_view name)
{
    for (const detail::SSHExitStatus& entry : detail::sshExitStatuses()) {
        if (entry.name == name) {
            return entry.status;
        }
    }
    ADD_FAILURE() << "no exit status " << name;
    return -1;
}

struct Shell {
    const char* name;
    std::vector<std::string> argv; // the login shell, before "-c"
    std::string sh;                // the `sh` on the PATH
};

// A PATH folder whose sh is the shell's, with GNU's tools, or BusyBox's alone.
fs::path toolsFor(const fs::path& folder, const Shell& shell)
{
    fs::create_directories(folder);
    if (std::string_view(shell.name) == "BusyBox") {
        const test::ProgramRun installed = test::runProgram({"/bin/busybox", "--install", "-s", folder.string()},
                                                            {"PATH=/usr/bin:/bin"}, folder, test::kProcessWait);
        EXPECT_EQ(installed.status, 0) << installed.err;
        return folder;
    }
    for (const char* tool :
         {"cat", "chmod", "chown", "cp", "find", "head", "mv", "readlink", "rm", "sleep", "stat", "wc"}) {
        fs::create_symlink(fs::path("/usr/bin") / tool, folder / tool);
    }
    fs::create_symlink(shell.sh, folder / "sh");
    return folder;
}

struct ShellRun {
    std::optional<int> status;
    std::string out;
    std::string err;
};

ShellRun runLine(const Shell& shell, const std::string& line, const fs::path& tools, const fs::path& outputs,
                 const std::optional<std::string>& input)
{
    static int counter = 0;
    const fs::path out = outputs / ("out" + std::to_string(++counter));
    const fs::path err = outputs / ("err" + std::to_string(counter));
    std::vector<std::string> argv = shell.argv;
    argv.insert(argv.end(), {"-c", line});
    ShellRun run;
    {
        test::Subprocess process(argv, {"PATH=" + tools.string(), "LANG=C", "HOME=" + outputs.string()}, out, err,
                                 input);
        run.status = process.wait(test::kProcessWait);
    }
    run.out = test::readFile(out);
    run.err = test::readFile(err);
    return run;
}

TEST(OstrikSSHScripts, TheCommandLinesRunAlikeUnderShLoginsZshAndFish)
{
    const Shell shells[] = {
        {"dash", {"/usr/bin/dash"}, "/usr/bin/dash"},        // the login shell is the sh
        {"bash", {"/bin/bash"}, "/bin/bash"},                // likewise
        {"BusyBox", {"/bin/busybox", "sh"}, "/bin/busybox"}, // likewise, with BusyBox's tools alone
        {"zsh", {"/usr/bin/zsh"}, "/usr/bin/dash"},          // a login shell of its own, dash the sh
        {"fish", {"/usr/bin/fish"}, "/usr/bin/dash"},        // likewise
    };
    constexpr std::string_view kMarks = "__WR_START__\n__WR_OPEN__\n";
    struct Case {
        const char* name;
        char operation;     // 's'can, 'r'ead, 'w'rite
        std::string path;   // relative; for a scan unused
        std::string status; // "" for 0, else the name in the table
        std::string expect; // read: the bytes; write: the file's new text; scan: an entry that must be listed
        bool missingRoot = false;
        std::string backup = ".wrenlet_backup_x";
    };
    const Case cases[] = {
        {"a scan", 's', "", "", "my dir/-it's 100%.php"},
        {"a scan of a missing root", 's', "", "no_root", "", true},
        {"a read", 'r', "index.php", "", "<?php echo 1;\n"},
        {"a read of a quoted name", 'r', "my dir/-it's 100%.php", "", "old text\n"},
        {"a read through a link", 'r', "link.php", "", "target old\n"},
        {"a read of a folder", 'r', "sub", "not_file", ""},
        {"a read of a missing file", 'r', "missing.php", "not_file", ""},
        {"a read through a link out of the root", 'r', "escape.txt", "outside_root", ""},
        {"a read through a link to a name ending in a line feed", 'r', "feed.php", "bad_name", ""},
        {"a read under a missing root", 'r', "index.php", "no_root", "", true},
        {"a write", 'w', "my dir/-it's 100%.php", "", "new text\n"},
        {"a write through a link", 'w', "link.php", "", "new text\n"},
        {"a write beside an existing backup", 'w', "index.php", "exists", "", false, ".wrenlet_taken"},
        {"a write of a folder", 'w', "sub", "not_file", ""},
        {"a write through a link out of the root", 'w', "escape.txt", "outside_root", ""},
        {"a write through a link to a name ending in a line feed", 'w', "feed.php", "bad_name", ""},
        {"a write under a missing root", 'w', "index.php", "no_root", "", true},
    };
    test::SandboxDir sandbox;
    for (const Shell& shell : shells) {
        const fs::path tools = toolsFor(sandbox / (std::string("tools-") + shell.name), shell);
        for (const Case& c : cases) {
            if (c.operation == 's' && std::string_view(shell.name) == "BusyBox") {
                continue; // the scan needs GNU find (-printf), which BusyBox's tools do not hold
            }
            SCOPED_TRACE(std::string(shell.name) + ": " + c.name);
            const fs::path site = sandbox / "site";
            const fs::path outputs = sandbox / "outputs";
            fs::remove_all(site);
            fs::remove_all(sandbox / "outside");
            fs::create_directories(outputs);
            writeFile(site / "index.php", "<?php echo 1;\n");
            writeFile(site / "my dir" / "-it's 100%.php", "old text\n");
            writeFile(site / "real" / "target.php", "target old\n");
            writeFile(site / "sub" / "a.txt", "a\n");
            writeFile(site / ".wrenlet_taken", "someone else's\n");
            writeFile(site / "plain", "plain\n");
            writeFile(site / "plain\n", "plain and a line feed\n");
            writeFile(sandbox / "outside" / "secret.txt", "outside\n");
            fs::create_symlink("real/target.php", site / "link.php");
            fs::create_symlink("../outside/secret.txt", site / "escape.txt");
            fs::create_symlink("plain\n", site / "feed.php");

            const std::string root = c.missingRoot ? (sandbox / "no such site").string() : site.string();
            const std::string text = c.expect.empty() ? std::string("unused\n") : c.expect;
            const std::string line = c.operation == 's' ? detail::sshScanCommand(root, 2, 100)
                                     : c.operation == 'r'
                                         ? detail::sshReadCommand(root, c.path, std::chrono::seconds(5))
                                         : detail::sshWriteCommand(root, c.path, c.backup, ".wrenlet_tmp_x",
                                                                   text.size(), std::chrono::seconds(5));
            const ShellRun run = runLine(shell, line, tools, outputs,
                                         c.operation == 'w' ? std::optional<std::string>(text) : std::nullopt);
            ASSERT_TRUE(run.status) << "still running";
            EXPECT_EQ(*run.status, c.status.empty() ? 0 : exitStatus(c.status)) << run.out << run.err;
            EXPECT_EQ(test::readFile(sandbox / "outside" / "secret.txt"), "outside\n");
            if (!c.status.empty()) {
                // A refusal says why on its last line, in the name the table gives it.
                EXPECT_NE(run.out.find("__WR_ERR__\t" + c.status), std::string::npos) << run.out << run.err;
                EXPECT_EQ(test::readFile(site / "index.php"), "<?php echo 1;\n");
                EXPECT_EQ(test::readFile(site / "plain"), "plain\n");
                EXPECT_FALSE(fs::exists(site / c.backup) && c.backup != ".wrenlet_taken");
                EXPECT_FALSE(fs::exists(site / ".wrenlet_tmp_x"));
                continue;
            }
            if (c.operation == 's') {
                bool listed = false;
                for (const OstrikFileEntry& entry : parseSSHFindTree(run.out)) {
                    listed = listed || entry.Path == c.expect;
                }
                EXPECT_TRUE(listed) << run.out << run.err;
                continue;
            }
            if (c.operation == 'r') {
                ASSERT_TRUE(std::string_view(run.out).starts_with(kMarks)) << run.out << run.err;
                const std::optional<RemoteFile> file =
                    detail::parseSSHReadOutput(std::string_view(run.out).substr(kMarks.size()));
                ASSERT_TRUE(file) << run.out << run.err;
                EXPECT_EQ(file->bytes, c.expect);
                continue;
            }
            const fs::path target = c.path == "link.php" ? site / "real" / "target.php" : site / c.path;
            EXPECT_EQ(test::readFile(target), c.expect);
            const std::string folder = c.path == "link.php" ? "real/" : c.path.substr(0, c.path.rfind('/') + 1);
            EXPECT_EQ(run.out, std::string(kMarks) + "__WR_OK__\t" + folder + c.backup + "\n__WR_END__\n");
            EXPECT_TRUE(fs::exists(site / folder / c.backup));
            EXPECT_FALSE(fs::exists(site / folder / ".wrenlet_tmp_x"));
        }
    }
}

// A csh-family login would run each line of a quoted text as a command of its
// own, in the login folder. The command line is one line, which such a shell
// refuses whole (its history expansion finds no event for the scripts' `!`):
// sh never starts, nothing changes, and standard error says why.
TEST(OstrikSSHScripts, CshFamilyLoginsRunNothing)
{
    const Shell shells[] = {
        {"tcsh", {"/usr/bin/tcsh"}, ""},
        {"csh", {"/usr/bin/csh"}, ""},
    };
    test::SandboxDir sandbox;
    const fs::path site = sandbox / "site";
    const fs::path outputs = sandbox / "outputs";
    const fs::path tools = sandbox / "tools";
    writeFile(site / "index.php", "<?php echo 1;\n");
    fs::create_directories(outputs);
    // An sh that says it was started.
    writeFile(tools / "sh", "#!/usr/bin/dash\n: > \"$HOME/sh started\"\nexec /usr/bin/dash \"$@\"\n");
    fs::permissions(tools / "sh", fs::perms(0755));
    const std::string text = "new text\n";
    const std::string lines[] = {
        detail::sshScanCommand(site.string(), 2, 100),
        detail::sshReadCommand(site.string(), "index.php", std::chrono::seconds(5)),
        detail::sshWriteCommand(site.string(), "index.php", ".wrenlet_backup_x", ".wrenlet_tmp_x", text.size(),
                                std::chrono::seconds(5)),
    };
    for (const Shell& shell : shells) {
        for (const std::string& line : lines) {
            SCOPED_TRACE(std::string(shell.name) + ": " + line.substr(line.size() - 60));
            const ShellRun run = runLine(shell, line, tools, outputs, text);
            ASSERT_TRUE(run.status) << "still running";
            EXPECT_NE(*run.status, 0);
            EXPECT_EQ(run.out, "");
            EXPECT_NE(run.err.find("Event not found"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(outputs / "sh started"));
            EXPECT_EQ(test::readFile(site / "index.php"), "<?php echo 1;\n");
            EXPECT_EQ(std::distance(fs::directory_iterator(site), fs::directory_iterator()), 1);
        }
    }
}

} // namespace
} // namespace orv::assistant
