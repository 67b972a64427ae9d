#pragma once

#include <filesystem>

namespace orv::test {

// A fresh folder under the temp folder for one test, removed with everything in it
// when the object goes away.
class SandboxDir {
public:
    SandboxDir();
    ~SandboxDir();
    SandboxDir(const SandboxDir&) = delete;
    SandboxDir& operator=(const SandboxDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

private:
    std::filesystem::path path_;
};

} // namespace orv::test
