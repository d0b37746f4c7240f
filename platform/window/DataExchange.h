#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "DialogWindow.h"
#include "SecretText.h"

class CPrompter;

// One pass of a dialog's data exchange: either every value to its control (write) or every
// control back into its value with the checks of its type, range and length (read). A read stops
// at the first failure: the platform's standard message is shown, the focus goes back to the
// field with its text selected, and every later call of the pass does nothing.
class CDataExchange {
public:
    enum class Direction { Write, Read };

    CDataExchange(CDialogWindow& window, CPrompter& prompter, Direction direction);
    CDataExchange(const CDataExchange&) = delete;
    CDataExchange& operator=(const CDataExchange&) = delete;

    bool Reading() const { return direction == Direction::Read; }
    bool Failed() const { return failed; }

    void Text(int id, std::string& value);
    // A PIN or password field.
    void Text(int id, CSecretText& value);
    // A secret of at most maxChars bytes; writing also stops the edit taking more.
    void LimitedText(int id, CSecretText& value, int maxChars);
    void Unsigned(int id, std::uint32_t& value, std::uint32_t minimum, std::uint32_t maximum);
    void Signed(int id, std::int32_t& value, std::int32_t minimum, std::int32_t maximum);
    void Check(int id, bool& value);

    // A whole number with optional blanks or tabs around it and nothing else.
    static std::optional<std::uint32_t> ParseUnsigned(const std::string& text);
    static std::optional<std::int32_t> ParseSigned(const std::string& text);

private:
    bool Skip() const { return failed; }
    void Fail(int id, const std::string& message);
    template <typename T>
    void Number(int id, T& value, T minimum, T maximum,
                std::optional<T> (*parse)(const std::string&), const char* notNumberMessage);

    CDialogWindow& window;
    CPrompter& prompter;
    Direction direction;
    bool failed = false;
    // Writes set texts whose change notifications no handler may see.
    std::optional<CDialogWindow::CMuteNotifications> mute;
};
