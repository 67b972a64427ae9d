#include "app/package_state.h"

#include "assistant/store_files.h"

namespace orv {

PackageState::PackageState()
{
    assistant::useSecretProtector(secrets);
}

} // namespace orv
