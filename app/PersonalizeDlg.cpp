/*
 * Moves values between the settings and the controls, and routes control events to the dialog's
 * handlers. The constructor gives the token records starting policy values and connects the
 * handlers; the first show event then runs OnInitDialog, which writes the settings out and starts
 * the timer that OnTimer hands to OnStartupTimer. WriteSettings and ReadSettings share
 * DoDataExchange, so both directions use the same fields, limits and ranges. The policy getters
 * read the two records that OnReaderCloseUp has refilled for the selected token.
 */
#include "PersonalizeDlg.h"

#include "Artwork.h"
#include "DataExchange.h"
#include "DialogTemplates.h"
#include "DropDownList.h"
#include "FormatText.h"
#include "Prompter.h"

namespace {

constexpr std::uint8_t INITIAL_TOKEN_MAX_PIN_LEN = 20;
constexpr std::uint8_t INITIAL_TOKEN_BAD_PIN_LIMIT = 10;
constexpr std::uint8_t INITIAL_TOKEN_MIN_PIN_LEN = 4;

// A number field within the range the settings give it.
void Number(CDataExchange& dx, int id, std::uint32_t& value, SettingRange range) {
    // The range must not go below 0 here: a lowest of -1 would become 4294967295 in the cast.
    dx.Unsigned(id, value, static_cast<std::uint32_t>(range.lowest),
                static_cast<std::uint32_t>(range.highest));
}
// The setting's own type picks the overload, since a non-const reference binds only to the exact
// integer type.
void Number(CDataExchange& dx, int id, std::int32_t& value, SettingRange range) {
    dx.Signed(id, value, static_cast<std::int32_t>(range.lowest),
              static_cast<std::int32_t>(range.highest));
}

}  // namespace

// The base comes first because readerList needs the reader box to exist already. The engine is
// declared before prompter, so it is given the parameter and not the member, which is not bound
// yet at that point.
CPersonalizeDlg::CPersonalizeDlg(const ZtFunctionTable* table, CPrompter& messages, QWidget* parent)
    : CDialogWindow(PersonalizeDialogTemplate(), LoadBitmap, parent),
      engine(table, messages),
      appIcon(LoadAppIcon()),
      prompter(messages),
      waitCursor(*this),
      readerList(*ComboBox(IDC_READERS)) {
    // The include box starts clear: start-up ticks it by its switch.
    settings.includeUtilityKey = false;
    // Until a token is read, the records stand for a policy of PINs from 4 to 20 long and a limit
    // of 10 bad tries.
    ztisRecord.bytes[ZTIS_MAX_PIN_LEN_OFFSET] = INITIAL_TOKEN_MAX_PIN_LEN;
    spifRecord.bytes[SPIF_BAD_PIN_LIMIT_OFFSET] = INITIAL_TOKEN_BAD_PIN_LIMIT;
    spifRecord.bytes[SPIF_MIN_PIN_LEN_OFFSET] = INITIAL_TOKEN_MIN_PIN_LEN;
    ConnectHandlers();
}

CPersonalizeDlg::~CPersonalizeDlg() = default;

// The direction lies in dx, so one line here both shows a setting and reads it back; a field left
// out would do neither.
void CPersonalizeDlg::DoDataExchange(CDataExchange& dx) {
    Number(dx, IDC_IDENTITY_BAD_PIN_LIMIT, settings.identityBadPinLimit, BAD_PIN_LIMIT_RANGE);
    dx.LimitedText(IDC_IDENTITY_PIN, settings.identityPin, PIN_MAX_CHARS);
    dx.LimitedText(IDC_IDENTITY_SO_PIN, settings.identitySoPin, PIN_MAX_CHARS);
    for (std::size_t i = 0; i < settings.identityUnblockPins.size(); ++i) {
        // Row i has the first row's id plus i, so i = 2 reaches PIN 3; the ids must stay
        // consecutive.
        dx.LimitedText(IDC_IDENTITY_UNBLOCK_PIN1 + static_cast<int>(i),
                       settings.identityUnblockPins[i], PIN_MAX_CHARS);
    }
    // These two texts belong to the dialog, not to the settings. A write puts them over whatever
    // SetItemText has placed in the fields.
    dx.Text(IDC_TOKEN_LABEL, tokenLabelText);
    dx.Text(IDC_TOKEN_SERIAL, tokenSerialText);
    dx.Text(IDC_IDENTITY_FILE, settings.identityFileName);
    dx.Text(IDC_IDENTITY_PASSWORD, settings.identityFilePassword);
    dx.Text(IDC_UTILITY_FILE, settings.utilityFileName);
    dx.Check(IDC_INCLUDE_UTILITY_KEY, settings.includeUtilityKey);
    dx.Text(IDC_UTILITY_PASSWORD, settings.utilityFilePassword);
    Number(dx, IDC_IDENTITY_COUNT, settings.identityUnblockCount, UNBLOCK_COUNT_RANGE);
    Number(dx, IDC_IDENTITY_MAX_PIN_LEN, settings.identityMaxPinLen, IDENTITY_PIN_LEN_RANGE);
    Number(dx, IDC_IDENTITY_MIN_PIN_LEN, settings.identityMinPinLen, IDENTITY_PIN_LEN_RANGE);
    Number(dx, IDC_USER_BAD_PIN_LIMIT, settings.userBadPinLimit, BAD_PIN_LIMIT_RANGE);
    Number(dx, IDC_USER_COUNT, settings.userUnblockCount, UNBLOCK_COUNT_RANGE);
    Number(dx, IDC_USER_MAX_PIN_LEN, settings.userMaxPinLen, USER_PIN_LEN_RANGE);
    Number(dx, IDC_USER_MIN_PIN_LEN, settings.userMinPinLen, USER_PIN_LEN_RANGE);
    // The user unblocking PINs are read top down, except that the sixth comes before the fifth.
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 4u}) {
        // Id and element move together: 5 takes PIN 6's field into userUnblockPins[5], so the
        // unusual order changes only the sequence, not where a PIN ends up.
        dx.LimitedText(IDC_USER_UNBLOCK_PIN1 + static_cast<int>(i), settings.userUnblockPins[i],
                       PIN_MAX_CHARS);
    }
    dx.LimitedText(IDC_USER_PIN, settings.userPin, PIN_MAX_CHARS);
    dx.Check(IDC_ALLOW_USER_UNBLOCKING, settings.allowUserUnblocking);
    dx.LimitedText(IDC_USER_SO_PIN, settings.userSoPin, PIN_MAX_CHARS);
}

void CPersonalizeDlg::WriteSettings() {
    CDataExchange dx(*this, prompter, CDataExchange::Direction::Write);
    DoDataExchange(dx);
}

// The fields are read straight into the members with no copy kept, so a false result does not put
// earlier values back.
bool CPersonalizeDlg::ReadSettings() {
    CDataExchange dx(*this, prompter, CDataExchange::Direction::Read);
    DoDataExchange(dx);
    return !dx.Failed();
}

void CPersonalizeDlg::ConnectHandlers() {
    // PIN fields run the common check at each change and again when the focus leaves them.
    const int pinFields[] = {IDC_IDENTITY_SO_PIN, IDC_IDENTITY_PIN, IDC_USER_PIN, IDC_USER_SO_PIN};
    for (const int id : pinFields) {
        OnEditChange(id, [this] { OnFieldEdited(); });
        OnKillFocus(id, [this] { OnFieldEdited(); });
    }
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        for (const int id : {IDC_IDENTITY_UNBLOCK_PIN1 + i, IDC_USER_UNBLOCK_PIN1 + i}) {
            OnEditChange(id, [this] { OnFieldEdited(); });
            OnKillFocus(id, [this] { OnFieldEdited(); });
        }
    }
    // These run the common check only when the focus leaves, so the 1 of a half-typed 12 is not
    // judged yet. The file and password fields among them also get a change handler of their own
    // below.
    const int leaveOnlyFields[] = {IDC_IDENTITY_BAD_PIN_LIMIT, IDC_IDENTITY_MIN_PIN_LEN,
                                   IDC_IDENTITY_MAX_PIN_LEN,   IDC_USER_MIN_PIN_LEN,
                                   IDC_USER_MAX_PIN_LEN,       IDC_USER_BAD_PIN_LIMIT,
                                   IDC_IDENTITY_FILE,          IDC_IDENTITY_PASSWORD,
                                   IDC_UTILITY_FILE,           IDC_UTILITY_PASSWORD};
    for (const int id : leaveOnlyFields) OnKillFocus(id, [this] { OnFieldEdited(); });
    OnEditChange(IDC_IDENTITY_FILE, [this] { OnIdentityFileChange(); });
    OnEditChange(IDC_IDENTITY_PASSWORD, [this] { OnIdentityPasswordChange(); });
    OnEditChange(IDC_UTILITY_FILE, [this] { OnUtilityFileChange(); });
    OnEditChange(IDC_UTILITY_PASSWORD, [this] { OnUtilityPasswordChange(); });
    OnEditChange(IDC_IDENTITY_COUNT, [this] { OnIdentityCountChange(); });
    OnEditChange(IDC_USER_COUNT, [this] { OnUserCountChange(); });
    // Position and step are ignored: both spins share one handler, whose result is passed back as
    // the answer to the notification.
    OnDeltaPos(IDC_IDENTITY_SPIN, [this](int, int) { return OnCountDeltaPos(); });
    OnDeltaPos(IDC_USER_SPIN, [this](int, int) { return OnCountDeltaPos(); });
    OnClicked(IDC_INCLUDE_UTILITY_KEY, [this] { OnIncludeUtilityKey(); });
    OnClicked(IDC_ALLOW_USER_UNBLOCKING, [this] { OnAllowUserUnblocking(); });
    // The base must be named: the dialog's own OnTabChanging and OnTabChange take no arguments and
    // hide the base functions that register a handler.
    CDialogWindow::OnTabChanging(IDC_TABS, [this] { return OnTabChanging(); });
    CDialogWindow::OnTabChange(IDC_TABS, [this] { OnTabChange(); });
    OnClicked(IDC_RETRY_READERS, [this] { OnRetryReaders(); });
    OnCloseUp(IDC_READERS, [this] { OnReaderCloseUp(); });
    // The shown entry is always the token read, however the selection moved.
    OnClosedChange(IDC_READERS, [this] { OnReaderCloseUp(); });
    OnClicked(IDC_PERSONALIZE, [this] { OnPersonalizeToken(); });
    OnClicked(IDC_IDENTITY_BROWSE, [this] { OnBrowseIdentityFile(); });
    OnClicked(IDC_UTILITY_BROWSE, [this] { OnBrowseUtilityFile(); });
    OnClicked(IDC_ABOUT, [this] { OnAbout(); });
}

// The caller keeps index between 0 and UNBLOCK_PIN_COUNT - 1. Raising that count needs another
// mark in the list, as an entry without one would be null.
CControlGroup& CPersonalizeDlg::IdentityUnblockMark(int index) {
    CControlGroup* marks[UNBLOCK_PIN_COUNT] = {&identityUnblockMark1, &identityUnblockMark2,
                                               &identityUnblockMark3, &identityUnblockMark4,
                                               &identityUnblockMark5, &identityUnblockMark6};
    return *marks[index];
}

// The index rule of IdentityUnblockMark holds here too.
CControlGroup& CPersonalizeDlg::UserUnblockMark(int index) {
    CControlGroup* marks[UNBLOCK_PIN_COUNT] = {&userUnblockMark1, &userUnblockMark2,
                                               &userUnblockMark3, &userUnblockMark4,
                                               &userUnblockMark5, &userUnblockMark6};
    return *marks[index];
}

// The policy comes from two records: the shortest PIN and the bad-PIN limit from spifRecord, the
// longest PIN from ztisRecord. OnReaderCloseUp calls these getters only after a successful read,
// so that ApplyTokenKind gets the new token's values.
std::int32_t CPersonalizeDlg::TokenMinPinLen() const {
    return spifRecord.MinPinLen();
}

std::int32_t CPersonalizeDlg::TokenMaxPinLen() const {
    return ztisRecord.MaxPinLen();
}

std::int32_t CPersonalizeDlg::TokenBadPinLimit() const {
    return spifRecord.BadPinLimit();
}

void CPersonalizeDlg::showEvent(QShowEvent* event) {
    // The platform initialises a dialog once, just before it first appears.
    if (!initialized) {
        // Set before the call, so that a show event raised during the set-up cannot start it a
        // second time. Later shows, such as after hiding the dialog, skip it as well.
        initialized = true;
        OnInitDialog();
    }
    CDialogWindow::showEvent(event);
}

void CPersonalizeDlg::OnTimer(int timerId) {
    if (timerId == STARTUP_TIMER_ID) {
        // OnStartupTimer kills the timer before it opens a message box; otherwise the box's event
        // loop could bring the same timer back here.
        OnStartupTimer(timerId);
    } else {
        CDialogWindow::OnTimer(timerId);
    }
}

void CPersonalizeDlg::ReportHandlerFailure(const char* what) {
    // The failure text goes in as an argument and not as the format, so a percent sign in it is
    // shown as it stands.
    ShowWarning(prompter, FormatText("Unexpected failure: %s", what));
}
