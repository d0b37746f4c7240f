#pragma once

#include <string>

// printf-style formatting into a string; the program's message texts are printf formats.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
