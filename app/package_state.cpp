#include "app/package_state.h"

#include "assistant/store.h"

namespace orv {

PackageState::PackageState()
{
    assistant::useSecretProtector(secrets);
}

} // namespace orv
