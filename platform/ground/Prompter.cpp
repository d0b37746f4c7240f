/*
 * Shows notices that offer OK alone, so the answer ShowMessage returns is dropped.
 */
#include "Prompter.h"

void ShowWarning(CPrompter& prompter, const std::string& text) {
    prompter.ShowMessage(text, MessageIcon::Warning, MessageButtons::Ok);
}

void ShowInformation(CPrompter& prompter, const std::string& text) {
    prompter.ShowMessage(text, MessageIcon::Information, MessageButtons::Ok);
}
