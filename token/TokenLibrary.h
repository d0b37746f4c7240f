#pragma once

#include <string>
#include <vector>

#include "token/FunctionTable.h"

// Owns the loaded token library for the life of the program and the table filled from it.
class CTokenLibrary {
public:
    static constexpr const char* DEFAULT_LIBRARY_NAME = "libztck201.so";

    CTokenLibrary() = default;
    ~CTokenLibrary();
    CTokenLibrary(const CTokenLibrary&) = delete;
    CTokenLibrary& operator=(const CTokenLibrary&) = delete;

    // Tries the loader's own search first, then each directory in order. False when no file
    // loads or a call of the contract is missing; the table is then left empty.
    bool Load(const std::string& fileName, const std::vector<std::string>& extraDirectories);

    // The filled table, or null when nothing is loaded.
    const ZtFunctionTable* Table() const { return handle != nullptr ? &table : nullptr; }

    // The directories the program adds to the search: ../lib beside the running executable.
    static std::vector<std::string> DefaultSearchDirectories();

private:
    bool LoadFrom(const std::string& path);
    void Unload();

    void* handle = nullptr;
    ZtFunctionTable table;
};
