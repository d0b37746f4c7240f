#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

struct stat;

// Whether a symbolic link to a file is read as that file or refused.
enum class LinkRule { Follow, Refuse };

// Reads a regular file of at most maxSize bytes whole. Missing: no such file, or a path through
// a file. Refused: a FIFO, a device or a folder, a file over maxSize, and a link under
// LinkRule::Refuse; error says which. The content is read
// into one buffer that no reallocation copies, so a caller may wipe all of it.
enum class ReadOutcome { Read, Missing, Refused, Failed };
ReadOutcome ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                          std::string& content, std::string& error,
                          LinkRule links = LinkRule::Refuse);

// Why a file was refused, for a caller that words each case in its own way.
enum class FileRefusal { None, SymbolicLink, Folder, NotRegularFile, TooLarge };
ReadOutcome ReadWholeFile(const std::filesystem::path& path, std::size_t maxSize,
                          std::string& content, std::string& error, LinkRule links,
                          FileRefusal& refusal);

// The same for name inside the open folder directory, never following a link; info, when given,
// receives what the opened file was, so a caller can tell later whether it changed. Messages name
// the file as shown.
ReadOutcome ReadWholeFileAt(int directory, const std::filesystem::path& name,
                            const std::filesystem::path& shown, std::size_t maxSize,
                            std::string& content, std::string& error, struct stat* info = nullptr);

// The text of errno after a failed call on path.
std::string SystemErrorText(const std::string& what, const std::filesystem::path& path);
