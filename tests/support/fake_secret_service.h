#pragma once

#include "platform/secret_service.h"

#include <optional>
#include <string>
#include <string_view>

namespace orv::test {

// A Secret Service held in memory: one item slot, a lock, a switch for a service
// that does not run and one for a service that answers with an error. Counts the
// calls. One thread at a time.
class FakeSecretService : public platform::SecretService {
public:
    std::optional<std::string> item;
    bool locked = false;
    bool running = true;
    std::string failure; // non-empty: every call fails with it
    int lookups = 0;
    int stores = 0;

    platform::SecretAnswer lookup() override
    {
        ++lookups;
        platform::SecretAnswer answer;
        if (const auto early = unavailable()) {
            return *early;
        }
        // As libsecret answers: a locked keyring hides whether it holds the item.
        if (locked) {
            answer.state = platform::SecretState::Locked;
        }
        else if (!item) {
            answer.state = platform::SecretState::None;
        }
        else {
            answer.state = platform::SecretState::Found;
            answer.secret = *item;
        }
        return answer;
    }

    platform::SecretAnswer store(std::string_view secret) override
    {
        ++stores;
        if (const auto early = unavailable()) {
            return *early;
        }
        platform::SecretAnswer answer;
        if (locked) {
            answer.state = platform::SecretState::Locked;
            return answer;
        }
        item = std::string(secret);
        answer.state = platform::SecretState::Found;
        return answer;
    }

private:
    std::optional<platform::SecretAnswer> unavailable() const
    {
        platform::SecretAnswer answer;
        if (!running) {
            answer.state = platform::SecretState::Absent;
            return answer;
        }
        if (!failure.empty()) {
            answer.state = platform::SecretState::Failed;
            answer.error = failure;
            return answer;
        }
        return std::nullopt;
    }
};

} // namespace orv::test
