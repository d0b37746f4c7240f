#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Replaces target by content through temporary, so that a reader, or a process killed in the
// middle, sees either the old file or the new one. The file is private to its owner (0600).
bool WriteFileAtomically(const std::filesystem::path& target,
                         const std::filesystem::path& temporary, std::string_view content,
                         std::string& error);

enum class ReadOutcome { Read, Missing, Failed };
ReadOutcome ReadWholeFile(const std::filesystem::path& path, std::string& content,
                          std::string& error);

// Creates the directory, and any missing parent, readable by its owner only.
bool MakePrivateDirectory(const std::filesystem::path& path, std::string& error);

// The text of errno after a failed call on path.
std::string SystemErrorText(const std::string& what, const std::filesystem::path& path);
