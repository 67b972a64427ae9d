#pragma once

// A configuration folder of the test's own: XDG_CONFIG_HOME points into a fresh
// sandbox for the object's lifetime, the umask is pinned to 022 so created modes
// are predictable, and the template clock is put back to the system clock when
// the object goes away.

#include "reports/template_store.h"
#include "tests/support/sandbox_dir.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace orv::test {

class ConfigSandbox {
public:
    ConfigSandbox()
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
            oldConfigHome_ = old;
        }
        ::setenv("XDG_CONFIG_HOME", sandbox_.path().c_str(), 1);
        oldMask_ = ::umask(022);
    }
    ~ConfigSandbox()
    {
        setTemplateClock({});
        ::umask(oldMask_);
        if (oldConfigHome_) {
            ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
        }
        else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    ConfigSandbox(const ConfigSandbox&) = delete;
    ConfigSandbox& operator=(const ConfigSandbox&) = delete;

    // The configuration folder ("Orvanta" inside the sandbox); not created here.
    std::filesystem::path configDir() const { return sandbox_.path() / "Orvanta"; }
    std::filesystem::path templatesDir() const { return configDir() / "templates"; }

private:
    SandboxDir sandbox_;
    std::optional<std::string> oldConfigHome_;
    mode_t oldMask_ = 0;
};

} // namespace orv::test
