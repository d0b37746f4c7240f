#pragma once

#include <string>

#include "FileDescriptor.h"

// The report a batch appends a line to for each token it personalized or failed. Each line goes
// out in one write(2) on a file opened for appending, so a kill leaves it whole or absent.
class CBatchReport {
public:
    // A regular file of the caller's own, created 0600 when missing; a link, a device, a pipe or
    // another user's file is refused with the reason in problem.
    bool Open(const std::string& path, std::string& problem);
    bool IsOpen() const { return file.IsOpen(); }
    // One line, the newline added; on a short write the file is cut back to where it was.
    bool Append(const std::string& line, std::string& problem);

private:
    CFileDescriptor file;
    std::string name;
};
