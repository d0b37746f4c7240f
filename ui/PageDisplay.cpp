// The pages of the tab control, their indicators and the "Personalize Token" button.

#include <QLabel>

#include "PageControls.h"
#include "PersonalizeDlg.h"
#include "SettingsRules.h"
#include "TabControl.h"

namespace {

// Ties a group of the dialog to the ids of its windows, with NONE where the group lacks one.
struct GroupBinding {
    CControlGroup CPersonalizeDlg::*group;
    int okWindow;
    int errorWindow;
    int errorText;
};

constexpr int NONE = ID_NONE;

// The first five rows are the tabs in page order: NameMarks and DescribeProblems use the page
// number as an index here, so a row put before them would describe the wrong tab. The other rows
// are searched by member and may stand in any order.
constexpr GroupBinding GROUP_BINDINGS[] = {
    {&CPersonalizeDlg::tokenTab, IDC_TOKEN_TAB_OK, IDC_TOKEN_TAB_ERROR, NONE},
    {&CPersonalizeDlg::identityKeyTab, IDC_IDENTITY_KEY_TAB_OK, IDC_IDENTITY_KEY_TAB_ERROR, NONE},
    {&CPersonalizeDlg::utilityKeyTab, IDC_UTILITY_KEY_TAB_OK, IDC_UTILITY_KEY_TAB_ERROR, NONE},
    {&CPersonalizeDlg::identityPinTab, IDC_IDENTITY_PIN_TAB_OK, IDC_IDENTITY_PIN_TAB_ERROR, NONE},
    {&CPersonalizeDlg::userPinTab, IDC_USER_PIN_TAB_OK, IDC_USER_PIN_TAB_ERROR, NONE},
    {&CPersonalizeDlg::noTokenMark, NONE, IDC_NO_TOKEN_MARK, IDC_NO_TOKEN_TEXT},
    {&CPersonalizeDlg::identityFileMark, NONE, IDC_IDENTITY_FILE_MARK, NONE},
    {&CPersonalizeDlg::identityPasswordMark, NONE, IDC_IDENTITY_PASSWORD_MARK, NONE},
    {&CPersonalizeDlg::identityUnpackMark, NONE, IDC_IDENTITY_UNPACK_MARK,
     IDC_IDENTITY_UNPACK_TEXT},
    {&CPersonalizeDlg::utilityFileMark, NONE, IDC_UTILITY_FILE_MARK, NONE},
    {&CPersonalizeDlg::utilityPasswordMark, NONE, IDC_UTILITY_PASSWORD_MARK, NONE},
    {&CPersonalizeDlg::utilityUnpackMark, NONE, IDC_UTILITY_UNPACK_MARK, IDC_UTILITY_UNPACK_TEXT},
    {&CPersonalizeDlg::initialIdentityPinMark, NONE, IDC_IDENTITY_PIN_MARK, NONE},
    {&CPersonalizeDlg::identitySoPinMark, NONE, IDC_IDENTITY_SO_PIN_MARK, NONE},
    {&CPersonalizeDlg::identityLengthMark, NONE, IDC_IDENTITY_LENGTH_MARK, NONE},
    {&CPersonalizeDlg::identityUnblockMark1, NONE, IDC_IDENTITY_UNBLOCK_MARK1, NONE},
    {&CPersonalizeDlg::identityUnblockMark2, NONE, IDC_IDENTITY_UNBLOCK_MARK1 + 1, NONE},
    {&CPersonalizeDlg::identityUnblockMark3, NONE, IDC_IDENTITY_UNBLOCK_MARK1 + 2, NONE},
    {&CPersonalizeDlg::identityUnblockMark4, NONE, IDC_IDENTITY_UNBLOCK_MARK1 + 3, NONE},
    {&CPersonalizeDlg::identityUnblockMark5, NONE, IDC_IDENTITY_UNBLOCK_MARK1 + 4, NONE},
    {&CPersonalizeDlg::identityUnblockMark6, NONE, IDC_IDENTITY_UNBLOCK_MARK1 + 5, NONE},
    {&CPersonalizeDlg::userPinMark, NONE, IDC_USER_PIN_MARK, NONE},
    {&CPersonalizeDlg::userSoPinMark, NONE, IDC_USER_SO_PIN_MARK, NONE},
    {&CPersonalizeDlg::userLengthMark, NONE, IDC_USER_LENGTH_MARK, NONE},
    {&CPersonalizeDlg::userUnblockMark1, NONE, IDC_USER_UNBLOCK_MARK1, NONE},
    {&CPersonalizeDlg::userUnblockMark2, NONE, IDC_USER_UNBLOCK_MARK1 + 1, NONE},
    {&CPersonalizeDlg::userUnblockMark3, NONE, IDC_USER_UNBLOCK_MARK1 + 2, NONE},
    {&CPersonalizeDlg::userUnblockMark4, NONE, IDC_USER_UNBLOCK_MARK1 + 3, NONE},
    {&CPersonalizeDlg::userUnblockMark5, NONE, IDC_USER_UNBLOCK_MARK1 + 4, NONE},
    {&CPersonalizeDlg::userUnblockMark6, NONE, IDC_USER_UNBLOCK_MARK1 + 5, NONE},
};
// Five tabs, the no-token mark, six key page marks and nine marks for each PIN page make 30. A row
// added or lost stops the build here.
static_assert(std::size(GROUP_BINDINGS) == 30);

// IDC_NO_TOKEN_TEXT is also the text of noTokenMark, whose refresh in ShowPage comes after this
// list and so decides whether it stays visible.
constexpr int TOKEN_PAGE_CONTROLS[] = {
    IDC_TOKEN_LABEL_LABEL, IDC_SERIAL_LABEL, IDC_READER_LABEL,  IDC_TOKEN_SERIAL, IDC_RETRY_HINT,
    IDC_RETRY_READERS,     IDC_READERS,      IDC_NO_TOKEN_TEXT, IDC_TOKEN_LABEL,
};
// The SO PIN row is left out because ShowPage shows it only for some kinds of token.
constexpr int IDENTITY_PIN_PAGE_CONTROLS[] = {
    IDC_IDENTITY_SPIN,
    IDC_IDENTITY_MAX_LABEL,
    IDC_IDENTITY_MIN_LABEL,
    IDC_IDENTITY_BAD_PIN_LABEL,
    IDC_IDENTITY_UNBLOCK_LABEL,
    IDC_IDENTITY_PIN_LABEL,
    IDC_IDENTITY_BAD_PIN_LIMIT,
    IDC_IDENTITY_MIN_PIN_LEN,
    IDC_IDENTITY_MAX_PIN_LEN,
    IDC_IDENTITY_PIN,
    IDC_IDENTITY_UNBLOCK_PIN1,
    IDC_IDENTITY_UNBLOCK_PIN1 + 1,
    IDC_IDENTITY_UNBLOCK_PIN1 + 2,
    IDC_IDENTITY_UNBLOCK_PIN1 + 3,
    IDC_IDENTITY_UNBLOCK_PIN1 + 4,
    IDC_IDENTITY_UNBLOCK_PIN1 + 5,
};
// The switch and the two PIN rows of this page are shown one by one in ShowPage.
constexpr int USER_PIN_PAGE_CONTROLS[] = {
    IDC_USER_SPIN,
    IDC_USER_BAD_PIN_LABEL,
    IDC_USER_MAX_LABEL,
    IDC_USER_MIN_LABEL,
    IDC_USER_UNBLOCK_LABEL,
    IDC_USER_BAD_PIN_LIMIT,
    IDC_USER_MIN_PIN_LEN,
    IDC_USER_MAX_PIN_LEN,
    IDC_USER_UNBLOCK_PIN1,
    IDC_USER_UNBLOCK_PIN1 + 1,
    IDC_USER_UNBLOCK_PIN1 + 2,
    IDC_USER_UNBLOCK_PIN1 + 3,
    IDC_USER_UNBLOCK_PIN1 + 4,
    IDC_USER_UNBLOCK_PIN1 + 5,
};
// Each page's marked fields in the order the Tab key visits them, with the field a mark stands
// for and the rule that marks it. A file that does not unpack is far more often a mistyped
// password than a wrong file.
struct MarkedField {
    int page;
    CControlGroup CPersonalizeDlg::*mark;
    // The control that takes the focus for this mark; the unpack rows name the password field.
    int field;
    // Finds the mark's reason among the problems of a verdict.
    SettingsField rule;
};
using Dlg = CPersonalizeDlg;
using F = SettingsField;
// Relies on the six unblocking PIN rules being consecutive in SettingsField: index 1 gives the
// rule after IdentityUnblockPin1.
constexpr F IdentityUnblockRule(int index) {
    return static_cast<F>(static_cast<int>(F::IdentityUnblockPin1) + index);
}
constexpr F UserUnblockRule(int index) {
    return static_cast<F>(static_cast<int>(F::UserUnblockPin1) + index);
}
// FirstFieldInError takes the first row that fits, so the order decides where the operator is
// sent: with both file and password marked, to the file. Each mark here also needs a row in
// GROUP_BINDINGS, through which its error window is found.
constexpr MarkedField MARKED_FIELDS[] = {
    {Dlg::PAGE_IDENTITY_KEY, &Dlg::identityFileMark, IDC_IDENTITY_FILE, F::IdentityFile},
    {Dlg::PAGE_IDENTITY_KEY, &Dlg::identityPasswordMark, IDC_IDENTITY_PASSWORD,
     F::IdentityPassword},
    {Dlg::PAGE_IDENTITY_KEY, &Dlg::identityUnpackMark, IDC_IDENTITY_PASSWORD, F::IdentityUnpack},
    {Dlg::PAGE_UTILITY_KEY, &Dlg::utilityFileMark, IDC_UTILITY_FILE, F::UtilityFile},
    {Dlg::PAGE_UTILITY_KEY, &Dlg::utilityPasswordMark, IDC_UTILITY_PASSWORD, F::UtilityPassword},
    {Dlg::PAGE_UTILITY_KEY, &Dlg::utilityUnpackMark, IDC_UTILITY_PASSWORD, F::UtilityUnpack},
    {Dlg::PAGE_IDENTITY_PIN, &Dlg::initialIdentityPinMark, IDC_IDENTITY_PIN, F::IdentityPin},
    {Dlg::PAGE_IDENTITY_PIN, &Dlg::identitySoPinMark, IDC_IDENTITY_SO_PIN, F::IdentitySoPin},
    {Dlg::PAGE_IDENTITY_PIN, &Dlg::identityUnblockMark1, IDC_IDENTITY_UNBLOCK_PIN1,
     F::IdentityUnblockPin1},
    {Dlg::PAGE_IDENTITY_PIN, &Dlg::identityUnblockMark2, IDC_IDENTITY_UNBLOCK_PIN1 + 1,
     IdentityUnblockRule(1)},
    {Dlg::PAGE_IDENTITY_PIN, &Dlg::identityUnblockMark3, IDC_IDENTITY_UNBLOCK_PIN1 + 2,
     IdentityUnblockRule(2)},
    {Dlg::PAGE_IDENTITY_PIN, &Dlg::identityUnblockMark4, IDC_IDENTITY_UNBLOCK_PIN1 + 3,
     IdentityUnblockRule(3)},
    {Dlg::PAGE_IDENTITY_PIN, &Dlg::identityUnblockMark5, IDC_IDENTITY_UNBLOCK_PIN1 + 4,
     IdentityUnblockRule(4)},
    {Dlg::PAGE_IDENTITY_PIN, &Dlg::identityUnblockMark6, IDC_IDENTITY_UNBLOCK_PIN1 + 5,
     IdentityUnblockRule(5)},
    {Dlg::PAGE_IDENTITY_PIN, &Dlg::identityLengthMark, IDC_IDENTITY_MIN_PIN_LEN, F::IdentityLength},
    {Dlg::PAGE_USER_PIN, &Dlg::userPinMark, IDC_USER_PIN, F::UserPin},
    {Dlg::PAGE_USER_PIN, &Dlg::userSoPinMark, IDC_USER_SO_PIN, F::UserSoPin},
    {Dlg::PAGE_USER_PIN, &Dlg::userUnblockMark1, IDC_USER_UNBLOCK_PIN1, F::UserUnblockPin1},
    {Dlg::PAGE_USER_PIN, &Dlg::userUnblockMark2, IDC_USER_UNBLOCK_PIN1 + 1, UserUnblockRule(1)},
    {Dlg::PAGE_USER_PIN, &Dlg::userUnblockMark3, IDC_USER_UNBLOCK_PIN1 + 2, UserUnblockRule(2)},
    {Dlg::PAGE_USER_PIN, &Dlg::userUnblockMark4, IDC_USER_UNBLOCK_PIN1 + 3, UserUnblockRule(3)},
    {Dlg::PAGE_USER_PIN, &Dlg::userUnblockMark5, IDC_USER_UNBLOCK_PIN1 + 4, UserUnblockRule(4)},
    {Dlg::PAGE_USER_PIN, &Dlg::userUnblockMark6, IDC_USER_UNBLOCK_PIN1 + 5, UserUnblockRule(5)},
    {Dlg::PAGE_USER_PIN, &Dlg::userLengthMark, IDC_USER_MIN_PIN_LEN, F::UserLength},
};

constexpr const char* UNPACK_PROBLEM = "Error unpacking the given PKCS#12 file and password";
constexpr const char* NO_TOKEN_PROBLEM = "No R88i or R88u token detected";

// Gives NONE for a group without a binding. DescribeProblems uses the window found without a null
// check, so a marked field must have an error window bound.
int ErrorWindowOf(CControlGroup CPersonalizeDlg::*group) {
    for (const auto& binding : GROUP_BINDINGS) {
        if (binding.group == group) return binding.errorWindow;
    }
    return NONE;
}

// A mark is a picture: its name says which field or tab it stands for, its buddy ties it to
// that control, and its description says what is wrong.
void NameMark(QLabel* mark, const QString& name, QWidget* subject) {
    if (mark == nullptr) return;
    mark->setAccessibleName(name);
    mark->setBuddy(subject);
}

// Two problems give "label: reason; label: reason". Without problems the text is empty, except on
// a key page, where it names the unpack failure; that is seen only while the tab's error window is
// shown.
QString ProblemsText(const PageVerdict& verdict) {
    QStringList lines;
    for (const auto& problem : verdict.problems) {
        lines << QString::fromStdString(FieldLabel(problem.field) + ": " + problem.reason);
    }
    if (lines.isEmpty() &&
        (verdict.page == SettingsPage::IdentityKey || verdict.page == SettingsPage::UtilityKey)) {
        // The only error a key page's checks do not find.
        lines << QString::fromLatin1(UNPACK_PROBLEM);
    }
    return lines.join(QStringLiteral("; "));
}

// Shown with each page and hidden during start-up, the reverse of the controls below.
constexpr int OUTSIDE_PAGE_CONTROLS[] = {IDC_TABS, IDCANCEL, IDC_ABOUT, IDC_PERSONALIZE};
constexpr int START_UP_CONTROLS[] = {IDC_INITIALIZING_TEXT, IDC_LOGO};

}  // namespace

// Until this has run the groups only store their flags; binding refreshes each of them, so the
// windows then catch up.
void CPersonalizeDlg::BindGroups() {
    for (const auto& binding : GROUP_BINDINGS) {
        (this->*binding.group)
            .SetWindows(Item(binding.okWindow), Item(binding.errorWindow), Item(binding.errorText));
    }
    // Must follow the binding: SetWindows describes each error window as just "error", and the
    // fuller descriptions set here would be lost in the other order.
    NameMarks();
}

void CPersonalizeDlg::NameMarks() {
    QWidget* bar = Tab(IDC_TABS)->Bar();
    // The page number serves both as a row of GROUP_BINDINGS and as a SettingsPage, so the three
    // numberings must agree.
    for (int page = 0; page < PAGE_COUNT; ++page) {
        const GroupBinding& tab = GROUP_BINDINGS[page];
        const QString caption = QString::fromLatin1(PageName(static_cast<SettingsPage>(page)));
        NameMark(Static(tab.okWindow), caption + QStringLiteral(" page: complete"), bar);
        NameMark(Static(tab.errorWindow), caption + QStringLiteral(" page: error"), bar);
    }
    NameMark(Static(IDC_NO_TOKEN_MARK), QStringLiteral("Reader: error"), Item(IDC_READERS));
    // Set once, as this mark has a single cause; it has no row in MARKED_FIELDS, so
    // DescribeProblems leaves it alone.
    Item(IDC_NO_TOKEN_MARK)->setAccessibleDescription(QString::fromLatin1(NO_TOKEN_PROBLEM));
    for (const MarkedField& marked : MARKED_FIELDS) {
        QWidget* field = Item(marked.field);
        // An unpack mark shares the password field with the password mark. Named after the field,
        // the two would sound alike, so it is named after the file.
        const bool unpack = marked.rule == F::IdentityUnpack || marked.rule == F::UtilityUnpack;
        NameMark(Static(ErrorWindowOf(marked.mark)),
                 (unpack ? QStringLiteral("PKCS#12 file") : field->accessibleName()) +
                     QStringLiteral(": error"),
                 field);
    }
    // These descriptions are fixed too: DescribeProblems skips the unpack rows.
    for (const int unpackMark : {IDC_IDENTITY_UNPACK_MARK, IDC_UTILITY_UNPACK_MARK}) {
        Item(unpackMark)->setAccessibleDescription(QString::fromLatin1(UNPACK_PROBLEM));
    }
}

// Run by each page check with its own verdict. Only that page's tab and fields are touched, so the
// other pages keep the descriptions of their last check.
void CPersonalizeDlg::DescribeProblems(const PageVerdict& verdict) {
    const int page = static_cast<int>(verdict.page);
    const GroupBinding& tab = GROUP_BINDINGS[page];
    Item(tab.errorWindow)->setAccessibleDescription(ProblemsText(verdict));
    for (const MarkedField& marked : MARKED_FIELDS) {
        // The unpack row comes after the password row and names the same field; without this skip
        // its empty reason would wipe out the password's.
        if (marked.page != page || marked.rule == F::IdentityUnpack ||
            marked.rule == F::UtilityUnpack) {
            continue;
        }
        // Stays empty when the field has no problem, which clears the description left by an
        // earlier check.
        QString reason;
        for (const auto& problem : verdict.problems) {
            // If one field has two problems the later one is kept here; the tab's text lists both.
            if (problem.field == marked.rule) reason = QString::fromStdString(problem.reason);
        }
        // The field itself says what is wrong with it when the focus reaches it.
        Item(marked.field)->setAccessibleDescription(reason);
        Item(ErrorWindowOf(marked.mark))->setAccessibleDescription(reason);
    }
}

int CPersonalizeDlg::CurrentPage() const {
    return Tab(IDC_TABS)->GetCurFocus();
}

// Shows the controls of one page and hides those of the others; a negative page hides them all and
// brings up the start-up controls. Returns whether the token can be personalized.
bool CPersonalizeDlg::ShowPage(int page) {
    // Bound once, at the first showing. Binding again would reset the descriptions from later
    // checks to a plain "error".
    if (!groupsBound) {
        groupsBound = true;
        BindGroups();
    }
    const auto showAll = [this](const auto& ids, bool show) {
        for (const int id : ids) ShowItem(id, show);
    };
    ShowItem(IDC_PERSONALIZING_TEXT, false);
    showAll(OUTSIDE_PAGE_CONTROLS, page >= 0);
    showAll(START_UP_CONTROLS, page < 0);

    bool on = page == PAGE_TOKEN;
    // Leaving the page does not take this back, so the tab keeps its tick while other pages are
    // shown.
    if (on) tokenTab.SetVisited(true);
    showAll(TOKEN_PAGE_CONTROLS, on);
    // Has to come after the list above, which shows the no-token text whether or not there is an
    // error.
    noTokenMark.SetActive(on);

    on = page == PAGE_IDENTITY_KEY;
    if (on) identityKeyTab.SetVisited(true);
    showAll(IDENTITY_KEY_FILE_CONTROLS, on);
    // An inactive mark is hidden but keeps its error flag, so it returns with its page. The tab
    // groups are not deactivated here, and their pictures stay visible from page to page.
    for (CControlGroup* mark : {&identityFileMark, &identityPasswordMark, &identityUnpackMark}) {
        mark->SetActive(on);
    }

    on = page == PAGE_UTILITY_KEY;
    if (on) utilityKeyTab.SetVisited(true);
    showAll(UTILITY_KEY_FILE_CONTROLS, on);
    ShowItem(IDC_INCLUDE_UTILITY_KEY, on);
    for (CControlGroup* mark : {&utilityFileMark, &utilityPasswordMark, &utilityUnpackMark}) {
        mark->SetActive(on);
    }

    on = page == PAGE_IDENTITY_PIN;
    if (on) identityPinTab.SetVisited(true);
    // The count control stays hidden even on its own page.
    ShowItem(IDC_IDENTITY_COUNT, false);
    showAll(IDENTITY_PIN_PAGE_CONTROLS, on);
    identityLengthMark.SetActive(on);
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) IdentityUnblockMark(i).SetActive(on);
    initialIdentityPinMark.SetActive(on);
    // The SO PIN is entered here only for tokens that hold nothing but the identity key.
    const bool identitySoPinRow = on && HasKind(TOKEN_KIND_IDENTITY_ONLY);
    ShowItem(IDC_IDENTITY_SO_PIN_LABEL, identitySoPinRow);
    ShowItem(IDC_IDENTITY_SO_PIN, identitySoPinRow);
    // The mark shares the row's condition, so no mark stands beside a field that is not shown.
    identitySoPinMark.SetActive(identitySoPinRow);

    on = page == PAGE_USER_PIN;
    if (on) userPinTab.SetVisited(true);
    ShowItem(IDC_ALLOW_USER_UNBLOCKING, on);
    ShowItem(IDC_USER_COUNT, false);
    showAll(USER_PIN_PAGE_CONTROLS, on);
    userLengthMark.SetActive(on);
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) UserUnblockMark(i).SetActive(on);
    // Every token is given the user PIN, so its row stays within reach; the SO PIN is entered
    // here only for tokens that hold more than the identity key.
    ShowItem(IDC_USER_PIN_LABEL, on);
    ShowItem(IDC_USER_PIN, on);
    userPinMark.SetActive(on);
    // The reverse of identitySoPinRow, so each token has its SO PIN row on exactly one of the two
    // PIN pages.
    const bool userSoPinRow = on && !HasKind(TOKEN_KIND_IDENTITY_ONLY);
    ShowItem(IDC_USER_SO_PIN_LABEL, userSoPinRow);
    ShowItem(IDC_USER_SO_PIN, userSoPinRow);
    userSoPinMark.SetActive(userSoPinRow);

    // A page seen for the first time would otherwise tick its tab over errors that a token
    // read has cleared. The Token page is checked by every scan and read already, and its
    // retry hint stays shown until then.
    if (page != PAGE_TOKEN) ValidatePage(page);
    // Comes last because it reads the visited and error flags set above: opening the last
    // unvisited page can be what enables the command.
    return UpdatePersonalizeButton();
}

// An error flag can outlive the showing or enabling of its field, as with an SO PIN row the
// token's kind hides. Such a field cannot take the focus and is passed over.
int CPersonalizeDlg::FirstFieldInError(int page) const {
    for (const MarkedField& marked : MARKED_FIELDS) {
        if (marked.page == page && (this->*marked.mark).IsInError() && IsItemShown(marked.field) &&
            IsItemEnabled(marked.field)) {
            return marked.field;
        }
    }
    // Also the answer for the Token page, which has no rows in MARKED_FIELDS.
    return ID_NONE;
}

void CPersonalizeDlg::ResetTabIndicators() {
    // Pages that do not apply to the token's kind count as done at once.
    for (CControlGroup* tab : {&identityKeyTab, &utilityKeyTab, &identityPinTab}) {
        tab->SetError(false);
        // For a token of the identity kind the three pages start unvisited, so each must be opened
        // before the command is enabled.
        tab->SetVisited(!HasKind(TOKEN_KIND_IDENTITY));
    }
    userPinTab.SetError(false);
    // The user PIN page counts as done only for identity-only tokens; for others it must be opened
    // first.
    userPinTab.SetVisited(HasKind(TOKEN_KIND_IDENTITY_ONLY));
    // Counted as done at once, the page must show at once what keeps the command disabled: the
    // user PIN is still given to the token.
    if (HasKind(TOKEN_KIND_IDENTITY_ONLY)) ValidateUserPinPage();
}

// Only the five tab groups count, not the marks of single fields; a field's error matters here
// once its page check has passed it to the tab.
bool CPersonalizeDlg::UpdatePersonalizeButton() {
    bool ready = true;
    for (const CControlGroup* tab :
         {&tokenTab, &identityKeyTab, &utilityKeyTab, &identityPinTab, &userPinTab}) {
        // One page is enough to hold the command back: four visited without errors and a fifth
        // never opened give false.
        ready = ready && tab->IsVisited() && !tab->IsInError();
    }
    EnableItem(IDC_PERSONALIZE, ready);
    return ready;
}
