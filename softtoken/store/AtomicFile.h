#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "FileReading.h"

// Replaces target by content through temporary, so that a reader, or a process killed in the
// middle, sees either the old file or the new one. The file is private to its owner (0600); the
// temporary name is created anew and no link is followed.
bool WriteFileAtomically(const std::filesystem::path& target,
                         const std::filesystem::path& temporary, std::string_view content,
                         std::string& error);
// The same inside the open folder directory, named shownDirectory in messages; target and
// temporary are names in that folder.
bool WriteFileAtomicallyAt(int directory, const std::filesystem::path& shownDirectory,
                           const std::string& target, const std::string& temporary,
                           std::string_view content, std::string& error);

// Creates the directory, and any missing parent, readable by its owner only, and checks that it
// is a folder of this user's own.
bool MakePrivateDirectory(const std::filesystem::path& path, std::string& error);

// True when path is a folder (not a link) of this user that nobody else can write; otherwise
// error names the folder and why.
bool IsOwnFolder(const std::filesystem::path& path, std::string& error);
