#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include "FunctionTable.h"

// Owns the loaded token library for the life of the program and the table filled from it.
class CTokenLibrary {
public:
    static constexpr const char* DEFAULT_LIBRARY_NAME = "libztck201.so";
    // Where an installation keeps its software token, below its lib directory.
    static constexpr const char* BUNDLED_LIBRARY_SUBDIRECTORY = "mintrova/ztck201-sim";

    CTokenLibrary() = default;
    ~CTokenLibrary();
    CTokenLibrary(const CTokenLibrary&) = delete;
    CTokenLibrary& operator=(const CTokenLibrary&) = delete;

    // Tries the loader's own search first, then each directory in order. False when no file
    // loads or a call of the contract is missing; the table is then left empty.
    bool Load(const std::string& fileName, const std::vector<std::string>& extraDirectories);

    // Every file the last Load tried and failed with, and why: the loader's own error, or the
    // calls of the contract it lacks.
    struct Attempt {
        std::string path;
        std::string error;
    };
    const std::vector<Attempt>& FailedAttempts() const { return failedAttempts; }
    // The failed attempts for the operator, one a line, under the program's name.
    void ReportFailures(std::ostream& out, const char* program = "Mintrova") const;

    // The filled table, or null when nothing is loaded.
    const ZtFunctionTable* Table() const { return handle != nullptr ? &table : nullptr; }

    // The directories the program adds to the search, for the running executable.
    static std::vector<std::string> DefaultSearchDirectories();

    // After the loader's own search: ../lib beside the executable, where a maker's library can sit
    // next to an installation under its own prefix (and where the build puts the software token),
    // then the software token the installation bundles, so that it is only the last resort.
    static std::vector<std::string> SearchDirectoriesBeside(
        const std::filesystem::path& executable);

private:
    bool LoadFrom(const std::string& path);
    void Unload();

    void* handle = nullptr;
    ZtFunctionTable table;
    std::vector<Attempt> failedAttempts;
};
