/*
 * Makes a uniquely named directory on construction and deletes it on destruction; copying is
 * barred, so one object owns the directory.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// A fresh directory for one test's files, removed with everything in it.
class CTempDir {
public:
    CTempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "mintrova-XXXXXX").string();
        // mkdtemp writes the final name into pattern; if it fails, path stays empty and the
        // destructor removes nothing.
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~CTempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    std::string File(const std::string& name) const { return (path / name).string(); }
    const std::filesystem::path& Path() const { return path; }

private:
    std::filesystem::path path;
};
