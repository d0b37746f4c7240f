#pragma once

#include <cstdint>
#include <string>

// Stand-ins for the platform's version-resource functions. An executable carries its version
// block in the ELF section VERSION_SECTION. A bare file name is looked for beside the running
// program and then in the directories of PATH; a name with a slash is used as it stands.

inline constexpr const char* VERSION_SECTION = ".versioninfo";

// The size of the file's version block, 0 when the file or its block cannot be found. handle is
// set to 0; it only stands in for the platform's handle.
std::uint32_t GetFileVersionInfoSize(const char* fileName, std::uint32_t* handle);

// Copies at most size bytes of the file's version block into data; false when there is none or
// it does not fit.
bool GetFileVersionInfo(const char* fileName, std::uint32_t handle, std::uint32_t size, void* data);

// Points buffer at the value of subBlock within a block filled by GetFileVersionInfo, and gives
// its length in bytes (texts with their terminating zero).
bool VerQueryValue(const void* block, const char* subBlock, void** buffer, std::uint32_t* length);

// Where a bare name is found: beside the running program, then along pathVariable (the PATH's
// form: directories separated by ':', an empty one meaning the current directory). Empty when
// no regular file of that name is found.
std::string FindProgramFile(const std::string& fileName, const std::string& programDirectory,
                            const std::string& pathVariable);
