#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when the process did not end by itself
    std::string out;
    std::string err;
};

// Runs command[0], looked up on PATH when it has no slash, with the rest as its arguments and
// input on its standard input, and waits for it. Its environment is this process's, with each
// "NAME=value" of environment put in place of that name's entry and each bare "NAME" removed.
ProcessResult RunProcess(const std::vector<std::string>& command, const std::string& input = "",
                         const std::vector<std::string>& environment = {});
