#pragma once

#include <string>

#include "SecretText.h"

// A PIN or password from standard input: prompted for on standard error with echo off on a
// terminal, a line from a pipe. False at the end of the input and for a line of more than 1024
// characters. Standard input is read without a buffer, so the caller's wipe of secret is the
// only copy to wipe.
bool ReadSecret(const char* prompt, std::string& secret);
bool ReadSecret(const char* prompt, CSecretText& secret);

// A line of standard input read in the same way, for an answer typed after secrets.
bool ReadAnswer(std::string& answer);
