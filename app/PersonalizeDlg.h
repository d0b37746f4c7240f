#pragma once

#include <QIcon>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "ComboReaderList.h"
#include "ControlGroup.h"
#include "DialogWindow.h"
#include "PersonalizeSettings.h"
#include "ResourceIds.h"
#include "TokenEngine.h"
#include "WaitCursor.h"

class CDataExchange;

// MIN, MAX and the bad-PIN limit of a PIN page as they were before a token's policy overwrote
// them.
struct PinBoundValues {
    std::uint32_t badPinLimit;
    std::uint32_t minLength;
    std::uint32_t maxLength;
};
class CP12Credential;
class CPrompter;
struct PageVerdict;

// The main dialog: the personalization settings on five tab pages, their checks and indicators,
// start-up, the reader selection and the personalize command.
class CPersonalizeDlg : public CDialogWindow {
public:
    static constexpr int STARTUP_TIMER_ID = 98;
    static constexpr int STARTUP_TIMER_MS = 1500;
    static constexpr int PIN_MAX_CHARS = static_cast<int>(PIN_FIELD_MAX_CHARS);
    static constexpr std::uint32_t COUNT_SPIN_RANGE = 0x00060000;  // minimum 6, maximum 0
    static constexpr int PAGE_NONE = -1;
    static constexpr int PAGE_TOKEN = 0;
    static constexpr int PAGE_IDENTITY_KEY = 1;
    static constexpr int PAGE_UTILITY_KEY = 2;
    static constexpr int PAGE_IDENTITY_PIN = 3;
    static constexpr int PAGE_USER_PIN = 4;
    static constexpr int PAGE_COUNT = 5;

    // The library's calls and the operator's prompts are handed in: the program passes the
    // loaded token library and real message boxes, tests a fake and a script.
    CPersonalizeDlg(const ZtFunctionTable* table, CPrompter& prompter, QWidget* parent = nullptr);
    ~CPersonalizeDlg() override;

    // What the five pages hold: the one copy of every setting and secret, which the data
    // exchange fills and the checks and the personalize command read.
    CPersonalizeSettings settings = CPersonalizeSettings::WithDefaultPins();
    // The selected token's label and serial, as the Token page shows them.
    std::string tokenLabelText;
    std::string tokenSerialText;

    CTokenEngine engine;
    TokenKind tokenKind = TOKEN_KIND_NONE;
    ZtisRecord ztisRecord{};
    SpifRecord spifRecord{};
    bool groupsBound = false;
    std::optional<PinBoundValues> identityBoundsBeforePolicy;
    std::optional<PinBoundValues> userBoundsBeforePolicy;

    CControlGroup tokenTab;
    CControlGroup identityKeyTab;
    CControlGroup utilityKeyTab;
    CControlGroup identityPinTab;
    CControlGroup userPinTab;
    CControlGroup noTokenMark;
    CControlGroup identityFileMark;
    CControlGroup identityPasswordMark;
    CControlGroup identityUnpackMark;
    CControlGroup utilityFileMark;
    CControlGroup utilityPasswordMark;
    CControlGroup utilityUnpackMark;
    CControlGroup initialIdentityPinMark;
    CControlGroup identitySoPinMark;
    CControlGroup identityLengthMark;
    CControlGroup identityUnblockMark1;
    CControlGroup identityUnblockMark2;
    CControlGroup identityUnblockMark3;
    CControlGroup identityUnblockMark4;
    CControlGroup identityUnblockMark5;
    CControlGroup identityUnblockMark6;
    CControlGroup userPinMark;
    CControlGroup userSoPinMark;
    CControlGroup userLengthMark;
    CControlGroup userUnblockMark1;
    CControlGroup userUnblockMark2;
    CControlGroup userUnblockMark3;
    CControlGroup userUnblockMark4;
    CControlGroup userUnblockMark5;
    CControlGroup userUnblockMark6;

    QIcon appIcon;
    // Why the program could not start, for its exit status; empty after a start that worked or
    // that the operator cancelled.
    std::string startupFailure;

    // Data exchange: every setting to its control, or every control back with its checks.
    void WriteSettings();
    bool ReadSettings();

    // Start-up.
    bool OnInitDialog();
    void OnStartupTimer(int timerId);
    void SetWaitCursor(bool on);

    // Pages and indicators.
    bool ShowPage(int page);
    bool UpdatePersonalizeButton();
    // After the personalize command, or its refusal: "Personalize Token" when it is enabled,
    // else the page's first field in error, else the tabs.
    void PlaceFocusAfterCommand();
    // The first shown and enabled field of the page whose mark is in error, or ID_NONE.
    int FirstFieldInError(int page) const;
    void ResetTabIndicators();
    int CurrentPage() const;
    // A checked page's problems as the marks of its fields and tab describe them to a screen
    // reader.
    void DescribeProblems(const PageVerdict& verdict);

    // Checks.
    bool ValidateCurrentPage();
    bool ValidatePage(int page);
    bool ValidateTokenPage();
    bool ValidateIdentityKeyPage();
    bool ValidateUtilityKeyPage();
    bool ValidateIdentityPinPage();
    bool ValidateUserPinPage();

    // Kind setup.
    bool SetupIdentityKeyControls();
    bool SetupUtilityKeyControls();
    bool SetupIdentityPinPage(bool useTokenPolicy, std::int32_t minLength, std::int32_t maxLength,
                              std::int32_t badPinLimit);
    bool SetupUserPinPage(bool useTokenPolicy, std::int32_t minLength, std::int32_t maxLength,
                          std::int32_t badPinLimit);
    void ApplyTokenKind(bool useTokenPolicy, std::int32_t minLength, std::int32_t maxLength,
                        std::int32_t badPinLimit);

    // Control handlers.
    void OnFieldEdited();
    void OnIdentityFileChange();
    void OnIdentityPasswordChange();
    void OnUtilityFileChange();
    void OnUtilityPasswordChange();
    void OnIdentityCountChange();
    void OnUserCountChange();
    bool OnCountDeltaPos();
    void OnIncludeUtilityKey();
    void OnAllowUserUnblocking();
    bool OnTabChanging();
    void OnTabChange();

    // Reader selection.
    void OnRetryReaders();
    void OnReaderCloseUp();
    // The Token page as it is with no readable token: the texts, an empty serial and label, and
    // the page in error until a read succeeds.
    void ShowNoReadableToken();

    // Commands whose work lies beyond the pages.
    void OnPersonalizeToken();
    void OnBrowseIdentityFile();
    void OnBrowseUtilityFile();
    void OnAbout();

    CControlGroup& IdentityUnblockMark(int index);  // 0 for PIN 1
    CControlGroup& UserUnblockMark(int index);

    void OnTimer(int timerId) override;
    void ReportHandlerFailure(const char* what) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void DoDataExchange(CDataExchange& exchange);
    void ConnectHandlers();
    void BindGroups();
    void NameMarks();
    // The open-file dialog for a key page's file field; false when the operator cancelled.
    bool ChooseKeyFile(const char* title, int fieldId);
    // The personalize command's turns: the key files the token kind takes (false after a
    // failure, shown on its page).
    bool LoadKeyFiles(CP12Credential& identity, CP12Credential& utility);
    class CCommandRun;
    // The page's token kind policy values as the stored records give them.
    std::int32_t TokenMinPinLen() const;
    std::int32_t TokenMaxPinLen() const;
    std::int32_t TokenBadPinLimit() const;
    bool HasKind(TokenKind bit) const { return (tokenKind & bit) != 0; }

    CPrompter& prompter;
    CWaitCursor waitCursor;
    CComboReaderList readerList;
    bool initialized = false;
    bool rescanningAfterFailedRead = false;
    bool selectionRead = false;  // the selected token's last read succeeded
    std::string lastKeyFolder;   // of the last key file chosen in this run
};
