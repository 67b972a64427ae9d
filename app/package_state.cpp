#include "core/package_state.h"

namespace orv {

PackageState& packageState()
{
    static PackageState state;
    return state;
}

AppState& appState()
{
    return packageState().appState;
}

} // namespace orv
