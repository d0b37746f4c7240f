#pragma once

#include <string>
#include <vector>

#include "Prompter.h"

// The filters of a "Description|pattern|...||" text, in order.
std::vector<FileFilter> ParseFilterText(const std::string& text);

// The open-file dialog of the key pages' browse buttons, with the given title.
OpenFileRequest KeyFileRequest(const std::string& title);
