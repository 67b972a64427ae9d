// Sets or reads one key through the configuration folder's key store, as the
// program does: "key_store_probe set NAME VALUE" or "key_store_probe get NAME"
// (prints the value). Errors go to standard error with exit status 1.

#include "app/startup.h"
#include "core/key_store.h"

#include <cstdio>
#include <string_view>

int main(int argc, char** argv)
{
    const orv::KeyStore keys = orv::configKeyStore(*orv::makeProgramSecretProtector());
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "set" && argc == 4) {
        if (orv::Status set = keys.set(argv[2], argv[3]); !set) {
            std::fprintf(stderr, "%s\n", set.error().message.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "get" && argc == 3) {
        orv::Result<std::string> value = keys.get(argv[2]);
        if (!value) {
            std::fprintf(stderr, "%s\n", value.error().message.c_str());
            return 1;
        }
        std::fputs(value->c_str(), stdout);
        return 0;
    }
    std::fprintf(stderr, "usage: key_store_probe set NAME VALUE | get NAME\n");
    return 2;
}
