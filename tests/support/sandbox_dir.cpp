/*
 * Creates a uniquely named folder through mkdtemp on construction and deletes the whole tree on
 * destruction.
 */
#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <unistd.h>

namespace orv::test {

SandboxDir::SandboxDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "orvanta-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "cannot create a sandbox folder under " << pattern;
    }
    path_ = pattern;
}

SandboxDir::~SandboxDir()
{
    // With an error code, a failed removal cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace orv::test
