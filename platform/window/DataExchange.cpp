/*
 * Moves values between a dialog's fields and the program's variables. The direction is fixed at
 * construction, so the same calls can fill the fields or read them back. Reading also checks
 * numbers and text lengths; a field that does not pass goes to Fail, which records the failure,
 * warns the operator and returns the focus to that field. The numeric methods share Number and
 * differ in the parser and message they hand it.
 */
#include "DataExchange.h"

#include <openssl/crypto.h>

#include <charconv>
#include <cstdint>

#include "CheckBox.h"
#include "Edit.h"
#include "FormatText.h"
#include "Prompter.h"

namespace {

constexpr const char* MESSAGE_POSITIVE_INTEGER = "Please enter a positive integer.";
constexpr const char* MESSAGE_INTEGER = "Please enter an integer.";
constexpr const char* MESSAGE_RANGE = "Please enter an integer between %lld and %lld.";
constexpr const char* MESSAGE_LENGTH = "Please enter no more than %d characters.";

// The text between leading and trailing blanks or tabs.
std::string_view Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    // The view points into text, so it must not outlive that string; the parsers finish with it
    // before they return.
    return std::string_view(text).substr(first, last - first + 1);
}

template <typename T>
std::optional<T> ParseWhole(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    // from_chars does not accept a leading plus sign, so "+7" is handed over as "7".
    if (digits.front() == '+') digits.remove_prefix(1);
    T value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The number must fill the whole text: "12a" stops at the letter and is refused. A number too
    // large for T, such as 4294967296 for 32 unsigned bits, sets error instead.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

std::string RangeMessage(long long minimum, long long maximum) {
    // Both 32-bit types widen to long long without loss, which is the type %lld expects.
    return FormatText(MESSAGE_RANGE, minimum, maximum);
}

}  // namespace

CDataExchange::CDataExchange(CDialogWindow& dialog, CPrompter& messages, Direction way)
    : window(dialog), prompter(messages), direction(way) {
    // Held as a member, so it lasts beyond the constructor and covers the calls that fill the
    // fields.
    if (direction == Direction::Write) mute.emplace(window);
}

std::optional<std::uint32_t> CDataExchange::ParseUnsigned(const std::string& text) {
    const auto digits = Trimmed(text);
    if (!digits.empty() && digits.front() == '-') return std::nullopt;
    return ParseWhole<std::uint32_t>(digits);
}

std::optional<std::int32_t> CDataExchange::ParseSigned(const std::string& text) {
    return ParseWhole<std::int32_t>(Trimmed(text));
}

void CDataExchange::Fail(int id, const std::string& message) {
    failed = true;
    // Moving the focus back must not make the field being left read and complain again.
    const CDialogWindow::CMuteNotifications quiet(window);
    ShowWarning(prompter, message);
    window.SetFocusTo(id);
    // With the old text selected, the operator's typing replaces it. An id without an edit field
    // gets the focus alone.
    if (CEdit* edit = window.Edit(id)) edit->selectAll();
}

void CDataExchange::Text(int id, std::string& value) {
    if (Skip()) return;
    if (Reading()) {
        value = window.GetItemText(id);
    } else {
        window.SetItemText(id, value);
    }
}

void CDataExchange::Text(int id, CSecretText& value) {
    if (Skip()) return;
    CEdit* edit = window.Edit(id);
    if (edit == nullptr) return;
    if (Reading()) {
        // The field's text passes through one buffer of our own, wiped once it is copied.
        QByteArray text = edit->text().toUtf8();
        // The assignment copies the characters into the secret's own buffer, so the wipe that
        // follows leaves value intact.
        value = std::string_view(text.constData(), static_cast<std::size_t>(text.size()));
        OPENSSL_cleanse(text.data(), static_cast<std::size_t>(text.size()));
    } else {
        edit->setText(QString::fromUtf8(value.Text(), static_cast<qsizetype>(value.Size())));
    }
}

void CDataExchange::LimitedText(int id, CSecretText& value, int maxChars) {
    // The transfer comes first, so on reading, value holds the field's text even if its length is
    // then refused.
    Text(id, value);
    // Text returns nothing to tell whether it skipped, so the question is asked again before the
    // length is judged.
    if (Skip()) return;
    if (!Reading()) {
        if (CEdit* edit = window.Edit(id)) edit->SetLimitText(maxChars);
    } else if (value.Size() > static_cast<std::size_t>(maxChars)) {
        Fail(id, FormatText(MESSAGE_LENGTH, maxChars));
    }
}

template <typename T>
void CDataExchange::Number(int id, T& value, T minimum, T maximum,
                           std::optional<T> (*parse)(const std::string&),
                           const char* notNumberMessage) {
    if (Skip()) return;
    if (!Reading()) {
        window.SetItemText(id, std::to_string(value));
        return;
    }
    const auto parsed = parse(window.GetItemText(id));
    // Text that is no number leaves value as it was.
    if (!parsed) return Fail(id, notNumberMessage);
    // The value is kept even when out of range, as the field shows it.
    value = *parsed;
    // Both bounds are allowed: with 1 to 10, 10 passes, while 11 is stored and then reported.
    if (value < minimum || value > maximum) Fail(id, RangeMessage(minimum, maximum));
}

void CDataExchange::Unsigned(int id, std::uint32_t& value, std::uint32_t minimum,
                             std::uint32_t maximum) {
    Number(id, value, minimum, maximum, &ParseUnsigned, MESSAGE_POSITIVE_INTEGER);
}

void CDataExchange::Signed(int id, std::int32_t& value, std::int32_t minimum,
                           std::int32_t maximum) {
    Number(id, value, minimum, maximum, &ParseSigned, MESSAGE_INTEGER);
}

void CDataExchange::Check(int id, bool& value) {
    if (Skip()) return;
    CCheckBox* box = window.CheckBox(id);
    // A missing box leaves value unchanged when reading and is passed over when writing.
    if (box == nullptr) return;
    if (Reading()) {
        // The indeterminate state, 2, also reads as true; written back, it becomes a plain check.
        value = box->GetCheck() != 0;
        return;
    }
    box->SetCheck(value ? 1 : 0);
}
