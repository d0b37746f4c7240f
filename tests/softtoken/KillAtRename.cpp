// Preloaded into ztck201-sim by the kill tests: the process kills itself at the entry of its
// Nth rename (N from KILL_AT_RENAME), so a test can stop it at every rename in turn.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>

#include <cstdlib>

namespace {

void CountRename() {
    static int left = [] {
        const char* value = std::getenv("KILL_AT_RENAME");
        return value != nullptr ? std::atoi(value) : 0;
    }();
    if (--left == 0) ::raise(SIGKILL);
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
    CountRename();
    static const auto next = Next<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
    CountRename();
    static const auto next = Next<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromDir, from, toDir, to);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to,
                         unsigned int flags) {
    CountRename();
    static const auto next =
        Next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return next(fromDir, from, toDir, to, flags);
}
