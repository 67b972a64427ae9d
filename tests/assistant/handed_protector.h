#pragma once

// The access store's protector for a test: the configuration folder's, as the
// environment names it when the object is made, guarding both files the
// program's start lists, and handed to the store for the object's lifetime.
// Declare it after the members that set the configuration folder.

#include "assistant/store.h"
#include "assistant/store_files.h"
#include "core/key_store.h"
#include "core/secret_protector.h"

#include <memory>

namespace orv::test {

class HandedProtector {
public:
    HandedProtector()
        : protector_(std::make_shared<const SecretProtector>(systemSecretProtector({
              {kKeyStoreFileName, keyStoreHoldsSealedValue},
              {assistant::kAccessFileName, assistant::accessFileHoldsSealedValue},
          })))
    {
        assistant::useSecretProtector(protector_);
    }
    ~HandedProtector() { assistant::useSecretProtector(nullptr); }
    HandedProtector(const HandedProtector&) = delete;
    HandedProtector& operator=(const HandedProtector&) = delete;

    const SecretProtector& get() const { return *protector_; }

private:
    std::shared_ptr<const SecretProtector> protector_;
};

} // namespace orv::test
