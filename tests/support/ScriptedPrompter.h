/*
 * Plays the user for code that talks through CPrompter: a test queues answers and file choices,
 * runs the code, then reads the recorded boxes and requests. Both queues are first in, first out
 * and independent of each other. An exhausted script does not fail: a box is answered Ok and a
 * file dialog counts as cancelled.
 */
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Prompter.h"

// Answers message boxes and file dialogs from a script and records every box it was shown.
class CScriptedPrompter : public CPrompter {
public:
    struct Box {
        std::string text;
        MessageIcon icon;
        MessageButtons buttons;
    };

    MessageAnswer ShowMessage(const std::string& text, MessageIcon icon,
                              MessageButtons buttons) override {
        boxes.push_back({text, icon, buttons});
        // The box is already recorded and its answer not yet taken, so the callback can look at
        // boxes and still queue the answer with AnswerNext.
        if (whileShown) whileShown();
        if (answers.empty()) return MessageAnswer::Ok;
        const MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::optional<std::string> ChooseOpenFile(const OpenFileRequest& request) override {
        fileRequests.push_back(request);
        if (fileChoices.empty()) return std::nullopt;
        auto choice = fileChoices.front();
        fileChoices.pop_front();
        return choice;
    }

    void AnswerNext(MessageAnswer answer) { answers.push_back(answer); }
    // std::nullopt scripts a cancelled dialog.
    void ChooseNextFile(std::optional<std::string> path) { fileChoices.push_back(std::move(path)); }

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes) texts.push_back(box.text);
        return texts;
    }
    // Clears the script and the records but leaves whileShown set, so a later box still calls it.
    void Reset() {
        boxes.clear();
        answers.clear();
        fileChoices.clear();
        fileRequests.clear();
    }

    std::vector<Box> boxes;
    std::vector<OpenFileRequest> fileRequests;
    // What the rest of the desktop does while a box is up.
    std::function<void()> whileShown;

private:
    std::deque<MessageAnswer> answers;
    std::deque<std::optional<std::string>> fileChoices;
};
