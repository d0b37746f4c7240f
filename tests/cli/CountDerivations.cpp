// Preloaded into mintrova-personalize: appends one line to the file DERIVATION_LOG names for each
// Argon2id derivation the process makes, whichever library makes it, then derives as asked. The
// token library loads libsodium privately, so the real call is looked up in libsodium itself.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>

namespace {

void CountOne() {
    const char* log = std::getenv("DERIVATION_LOG");
    if (log == nullptr) return;
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, "1\n", 2) != 2) std::abort();
    ::close(fd);
}

}  // namespace

extern "C" int crypto_pwhash(unsigned char* out, unsigned long long outLength, const char* password,
                             unsigned long long passwordLength, const unsigned char* salt,
                             unsigned long long passes, std::size_t memory, int algorithm) {
    using Derive = int (*)(unsigned char*, unsigned long long, const char*, unsigned long long,
                           const unsigned char*, unsigned long long, std::size_t, int);
    static const auto next = [] {
        void* sodium = ::dlopen("libsodium.so.23", RTLD_LAZY | RTLD_NOLOAD);
        return reinterpret_cast<Derive>(
            ::dlsym(sodium != nullptr ? sodium : RTLD_NEXT, "crypto_pwhash"));
    }();
    if (next == nullptr) std::abort();
    CountOne();
    return next(out, outLength, password, passwordLength, salt, passes, memory, algorithm);
}
