#include "app/startup.h"

#include "app/package_state.h"
#include "assistant/store_files.h"
#include "core/audits_move.h"
#include "core/key_store.h"

#include <cstdio>
#include <string>

namespace orv {

std::vector<ConfigSealedStore> programSealedStores()
{
    return {
        {kKeyStoreFileName, keyStoreHoldsSealedValue},
        {assistant::kAccessFileName, assistant::accessFileHoldsSealedValue},
    };
}

std::shared_ptr<const SecretProtector> makeProgramSecretProtector()
{
    return std::make_shared<const SecretProtector>(systemSecretProtector(programSealedStores()));
}

void startProgram(PackageState& program)
{
    AuditsMoveHooks hooks;
    // A long copy shows on the terminal as it runs; the log keeps it for the
    // page, which opens only after it.
    hooks.say = [&program](const std::string& line) {
        const std::string shown = line + "\n";
        std::fputs(shown.c_str(), stderr);
        std::fflush(stderr);
        program.appState.addLog(line);
    };
    (void)moveLegacyAuditsDir(hooks);
}

} // namespace orv
