#include "SessionBus.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

bool IsSet(const char* value) {
    return value != nullptr && *value != '\0';
}

// The socket the user's own bus listens on, where libdbus looks for it: only ours counts.
bool UserBusSocketExists() {
    const char* runtimeDir = getenv("XDG_RUNTIME_DIR");
    if (!IsSet(runtimeDir) || *runtimeDir != '/') return false;
    const std::string socketPath = std::string(runtimeDir) + "/bus";
    struct stat info {};
    return ::lstat(socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) &&
           info.st_uid == ::getuid();
}

}  // namespace

void AvoidSessionBusAutolaunch() {
    if (IsSet(getenv("DBUS_SESSION_BUS_ADDRESS")) || UserBusSocketExists()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", NO_SESSION_BUS_ADDRESS, 1);
}
