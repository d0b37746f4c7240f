#pragma once

#include <string>

// A PIN or password from standard input: prompted for on standard error with echo off on a
// terminal, a line from a pipe. False at the end of the input.
bool ReadSecret(const char* prompt, std::string& secret);
