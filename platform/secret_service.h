#pragma once

// One item of the user's Secret Service (the desktop keyring reached over the
// session bus), named by its schema and label. The program keeps exactly one
// such item: the data key its stored secrets are sealed with.
//
// Nothing here ever prompts. A locked item or keyring is reported as locked and
// left locked: the callers run on request threads, where a prompt would wait for
// a user who is not looking. A service that does not run (no session bus, no
// service on it) is reported as absent.

#include <memory>
#include <string>
#include <string_view>

namespace orv::platform {

enum class SecretState {
    Found,  // the item is there and readable
    None,   // the service answers and holds no such item
    Locked, // the item, or the keyring it would go into, is locked
    Absent, // no Secret Service runs
    Failed, // the service answered with an error; see `error`
};

struct SecretAnswer {
    SecretState state = SecretState::None;
    std::string secret; // Found: the item's text
    std::string error;  // Failed: what went wrong, never a secret
};

// Any thread may call either method; each call is one exchange with the
// service, and implementations keep no state a second caller could disturb.
class SecretService {
public:
    virtual ~SecretService() = default;
    virtual SecretAnswer lookup() = 0;
    // Stores `secret` as the item in the default keyring, replacing an item of the
    // same schema. Found means it was stored.
    virtual SecretAnswer store(std::string_view secret) = 0;
};

// The session's Secret Service through libsecret, for the item of `schema`
// labelled `label`.
std::shared_ptr<SecretService> sessionSecretService(std::string schema, std::string label);

} // namespace orv::platform
