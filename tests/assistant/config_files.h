#pragma once

// The assistant's files for a test, as the program's own are: in the
// configuration folder as the environment names it when they are made, under
// that folder's protector guarding both files the program's start lists.
// Declare them after the members that set the configuration folder.

#include "assistant/store_files.h"
#include "core/config_dir.h"
#include "core/key_store.h"
#include "core/secret_protector.h"

namespace orv::test {

inline SecretProtector configProtector()
{
    return systemSecretProtector({
        {kKeyStoreFileName, keyStoreHoldsSealedValue},
        {assistant::kAccessFileName, assistant::accessFileHoldsSealedValue},
    });
}

inline assistant::StoreFiles configStoreFiles()
{
    return assistant::StoreFiles(wrenletConfigDir(), configProtector());
}

} // namespace orv::test
