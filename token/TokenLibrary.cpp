/*
 * Finds the token library, loads it with dlopen and resolves its calls into a function table. Load
 * tries one path after another through LoadFrom, which accepts a file only if the whole table
 * could be filled and otherwise notes the reason. The handle and the table change together, so a
 * table is offered only while its library is loaded.
 */
#include "TokenLibrary.h"

#include <dlfcn.h>

#include <filesystem>
#include <ostream>

CTokenLibrary::~CTokenLibrary() {
    Unload();
}

bool CTokenLibrary::Load(const std::string& fileName,
                         const std::vector<std::string>& extraDirectories) {
    // The old library goes first, so a failed Load leaves nothing loaded.
    Unload();
    failedAttempts.clear();
    if (LoadFrom(fileName)) return true;
    for (const auto& dir : extraDirectories) {
        if (LoadFrom((std::filesystem::path(dir) / fileName).string())) return true;
    }
    return false;
}

bool CTokenLibrary::LoadFrom(const std::string& path) {
    // RTLD_NOW makes unresolved symbols fail here and not in the middle of a run.
    void* candidate = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (candidate == nullptr) {
        const char* error = dlerror();
        failedAttempts.push_back({path, error != nullptr ? error : "not loaded"});
        return false;
    }

    // Filled apart from the member, so a rejected candidate never reaches table.
    ZtFunctionTable filled;
#define ZT_RESOLVE(name, ret, params) \
    filled.name = reinterpret_cast<name##_t>(dlsym(candidate, #name));
    ZT_FUNCTION_LIST(ZT_RESOLVE)
#undef ZT_RESOLVE

    if (!filled.IsComplete()) {
        std::string missing = "lacks";
#define ZT_MISSING(name, ret, params) \
    if (filled.name == nullptr) missing += " " #name;
        ZT_FUNCTION_LIST(ZT_MISSING)
#undef ZT_MISSING
        failedAttempts.push_back({path, missing});
        dlclose(candidate);
        return false;
    }
    handle = candidate;
    table = filled;
    return true;
}

void CTokenLibrary::ReportFailures(std::ostream& out, const char* program) const {
    out << program << ": no usable " << DEFAULT_LIBRARY_NAME << " was found. Tried:\n";
    for (const Attempt& attempt : failedAttempts) {
        out << "  " << attempt.path << ": " << attempt.error << '\n';
    }
}

void CTokenLibrary::Unload() {
    // The table's pointers lead into the library, so they are cleared with it. The null handle
    // makes a second call harmless.
    if (handle != nullptr) dlclose(handle);
    handle = nullptr;
    table = ZtFunctionTable{};
}

std::vector<std::string> CTokenLibrary::DefaultSearchDirectories() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without the executable's path, Load is left with the loader's own search.
    if (ec) return {};
    return SearchDirectoriesBeside(exe);
}

std::vector<std::string> CTokenLibrary::SearchDirectoriesBeside(
    const std::filesystem::path& executable) {
    // The bundled directory must stay off the program's run path: the loader's own search would
    // then find the software token before a maker's library in the system's library path.
    const auto lib = executable.parent_path() / ".." / "lib";
    // For /opt/app/bin/tool this gives /opt/app/lib, then the bundled subdirectory below it.
    return {lib.lexically_normal().string(),
            (lib / BUNDLED_LIBRARY_SUBDIRECTORY).lexically_normal().string()};
}
