#pragma once

// A path below a profile's root, as a preview holds it, for a test that names
// the file itself; a text the path rules refuse fails the test that gave it.

#include "assistant/paths.h"

#include <gtest/gtest.h>

#include <string_view>

namespace orv::test {

inline assistant::RemotePath rel(std::string_view path)
{
    Result<assistant::RemotePath> relative = assistant::RemotePath::relative(path);
    EXPECT_TRUE(relative) << path;
    return relative ? *relative : *assistant::RemotePath::relative("missing");
}

} // namespace orv::test
