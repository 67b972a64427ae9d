#include "core/version.h"

#include <cstdio>

// The desktop window arrives with the gateway; until then the program only
// reports what it is.
int main()
{
    std::printf("Orvanta %.*s\n", static_cast<int>(orv::appVersion.size()), orv::appVersion.data());
    return 0;
}
