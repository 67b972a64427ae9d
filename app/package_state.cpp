#include "app/package_state.h"

namespace orv {

PackageState::PackageState() = default;

} // namespace orv
