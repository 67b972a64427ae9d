#include "app/package_state.h"
#include "app/router.h"
#include "app/startup.h"
#include "core/audits_dir.h"
#include "platform/memory_tuning.h"
#include "platform/single_instance.h"
#include "platform/window_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// The program reads no options: it shows the window, serves the page's requests
// through the router and ends when the window is closed.
int main(int argc, char** argv)
{
    orv::platform::tuneAllocator(argv);
    orv::setProgramArgument(argc > 0 ? argv[0] : nullptr);

    // Taken here rather than by the window, since the start moves the audits
    // folder, which two instances must never do at once. Held until the process
    // ends; a second launch ends at once.
    const orv::platform::SingleInstanceLock instance("wrenlet-seo-auditor-desktop");
    if (!instance.held()) {
        if (instance.error().empty()) {
            return 0;
        }
        const std::string line = instance.error() + "\n";
        std::fputs(line.c_str(), stderr);
        return 1;
    }

    // Never destroyed: the process ends below without waiting for background work.
    static orv::PackageState program;
    orv::startProgram(program);

    orv::platform::WindowOptions options;
    options.title = "Orvanta";
    options.width = 1280;
    options.height = 820;
    options.minWidth = 1100;
    options.minHeight = 700;
    options.resizable = true;
    options.background = {8, 8, 14, 255};
    options.startPath = "/";
    options.onClose = [] { program.beginShutdown(); };
    const auto run = orv::platform::runWindow(options, orv::buildDesktopHandler(program));
    int status = 0; // closed by the user
    if (run.end == orv::platform::WindowEnd::failed) {
        const std::string line = run.error + "\n";
        std::fputs(line.c_str(), stderr);
        status = 1;
    }
    // A crawl or export still running is dropped with the process: nothing is
    // written at exit, so the background tasks are not waited for, nor are
    // request handlers the window left running when it stopped waiting.
    std::fflush(nullptr);
    std::_Exit(status);
}
