#include "app/startup.h"

#include "app/package_state.h"
#include "assistant/store.h"
#include "core/key_store.h"

namespace orv {

std::vector<ConfigSealedStore> programSealedStores()
{
    return {
        {kKeyStoreFileName, keyStoreHoldsSealedValue},
        {kOstrikAccessFileName, ostrikAccessFileHoldsSealedValue},
    };
}

std::shared_ptr<const SecretProtector> makeProgramSecretProtector()
{
    return std::make_shared<const SecretProtector>(systemSecretProtector(programSealedStores()));
}

PackageState::PackageState()
{
    useOstrikSecretProtector(secrets);
}

} // namespace orv
