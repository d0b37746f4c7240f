#pragma once

#include <string>
#include <vector>

#include "Prompter.h"

// The filters of a "Description|pattern|...||" text, in order.
std::vector<FileFilter> ParseFilterText(const std::string& text);

// The open-file dialog of the key pages' browse buttons, with the given title.
OpenFileRequest KeyFileRequest(const std::string& title);

// Where the dialog opens: the folder of the file named in the field when it exists, else the
// folder of the last file chosen, else nothing (the working folder).
std::string InitialKeyFolder(const std::string& fieldText, const std::string& lastFolder);
