/*
 * Describes the program's two dialogs as data: each control is one row with its id, class, styles,
 * text, position and size, and pictures add a bitmap number. The shared style sets and the two
 * mark helpers keep the rows short, and the builders put the rows together in list order. That
 * order carries meaning, since the tab panel has to come before what lies on it and the Tab key
 * follows the list. Each finished template is built once, on the first request, and then handed
 * out by const reference.
 */
#include "DialogTemplates.h"

#include "LegalNotices.h"
#include "ResourceIds.h"

namespace {

// Short names for the control classes, so that a row of the tables below fits on a line or two.
constexpr auto TEXT = ControlClass::Static;
constexpr auto PICTURE = ControlClass::Bitmap;
constexpr auto EDIT = ControlClass::Edit;
constexpr auto BUTTON = ControlClass::Button;
constexpr auto CHECK = ControlClass::CheckBox;
constexpr auto COMBO = ControlClass::ComboBox;
constexpr auto SPIN = ControlClass::UpDown;
constexpr auto TABS = ControlClass::TabControl;

// The base for the fields that take typing: the border, sideways scrolling for text longer than
// the box, and a stop for the Tab key.
constexpr ControlStyles FIELD = WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP;
// ES_NUMBER limits typing to digits but sets no range, so minimum, maximum and limit values still
// need checking by whoever reads the field.
constexpr ControlStyles NUMBER_FIELD = FIELD | ES_NUMBER;
constexpr ControlStyles PASSWORD_FIELD = FIELD | ES_PASSWORD;
// Keeps the tab stop of FIELD, so the text can still be focused and selected although it can't be
// edited.
constexpr ControlStyles READ_ONLY_FIELD = FIELD | ES_READONLY;
// Built without FIELD because it must not be a tab stop: the field is hidden and read-only, and
// holds the count next to a spin control.
constexpr ControlStyles COUNT_FIELD = WS_BORDER | ES_NUMBER | ES_READONLY | WS_HIDDEN;
constexpr ControlStyles SPIN_STYLES =
    UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS | WS_TABSTOP;
constexpr ControlStyles PUSH = WS_TABSTOP;

// An error mark at the given place. The 8 by 7 is in the template's units, not in the 12 by 12 of
// the drawing itself. No WS_HIDDEN is set, so the code that shows the dialog decides when the mark
// is seen.
ControlTemplate Mark(int id, int x, int y) {
    return {id, PICTURE, 0, "", x, y, 8, 7, IDB_ERROR_MARK};
}
// The success counterpart of Mark. On the tab captions both are placed at the same point, such as
// 59, 18 for the Token tab, so only one of the two should be visible at a time.
ControlTemplate Tick(int id, int x, int y) {
    return {id, PICTURE, 0, "", x, y, 7, 7, IDB_OK_MARK};
}

// Builds the main dialog in stages: a first list up to the Identity PIN spin control, then the
// unblocking rows from loops, then the rest. All pages share one list and one coordinate system,
// and they overlap: the file fields of both key pages sit at 99, 80. The template doesn't record
// which page a control belongs to, so showing one page means hiding the others by id.
DialogTemplate BuildPersonalizeDialog() {
    DialogTemplate dialog{IDD_PERSONALIZE_DIALOG,
                          "Zentaro Token Personalization Utility",
                          "MS Sans Serif",
                          8,
                          320,
                          201,
                          true,
                          {}};
    // A reference, not a copy, so that everything added through it ends up in the returned dialog.
    auto& c = dialog.controls;
    // Rows without a ninth value leave the bitmap at its default. The panel covers x 35 to 276 and
    // y 25 to 164; the tab indicators at y 18 are 7 high and so end exactly at its upper edge. The
    // reader list's height of 95 reaches over the rows below it because a combo box's height takes
    // in its opened list.
    c = {
        // The tab control comes first: the pages' controls lie on its panel.
        {IDC_TABS, TABS, WS_TABSTOP, "", 35, 25, 241, 139},

        // Outside the pages; the buttons come last, after the pages' fields.
        {IDC_PERSONALIZING_TEXT, TEXT, SS_CENTER, "Personalizing Token: Please wait...", 105, 169,
         111, 8},
        {IDC_INITIALIZING_TEXT, TEXT, 0, "Initializing Cryptographic Interface: Please wait...", 83,
         108, 152, 8},
        {IDC_LOGO, PICTURE, SS_SUNKEN, "Zentaro logo", 83, 53, 146, 50, IDB_LOGO},

        // Tab indicators, above the captions.
        Tick(IDC_TOKEN_TAB_OK, 59, 18),
        Mark(IDC_TOKEN_TAB_ERROR, 59, 18),
        Tick(IDC_IDENTITY_KEY_TAB_OK, 107, 18),
        Mark(IDC_IDENTITY_KEY_TAB_ERROR, 107, 18),
        Tick(IDC_UTILITY_KEY_TAB_OK, 152, 18),
        Mark(IDC_UTILITY_KEY_TAB_ERROR, 152, 18),
        Tick(IDC_IDENTITY_PIN_TAB_OK, 200, 18),
        Mark(IDC_IDENTITY_PIN_TAB_ERROR, 200, 18),
        Tick(IDC_USER_PIN_TAB_OK, 244, 18),
        Mark(IDC_USER_PIN_TAB_ERROR, 244, 18),

        // Page 0, Token.
        {IDC_READER_LABEL, TEXT, SS_RIGHT, "Reader", 85, 55, 24, 8},
        {IDC_READERS, COMBO, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP, "", 116, 53,
         137, 95},
        {IDC_SERIAL_LABEL, TEXT, SS_RIGHT, "Token Serial #", 61, 71, 48, 8},
        {IDC_TOKEN_SERIAL, EDIT, READ_ONLY_FIELD, "", 116, 69, 137, 12},
        {IDC_TOKEN_LABEL_LABEL, TEXT, SS_RIGHT, "Token Label", 68, 86, 41, 8},
        {IDC_TOKEN_LABEL, EDIT, READ_ONLY_FIELD, "", 116, 84, 137, 12},
        {IDC_RETRY_READERS, BUTTON, PUSH, "Retry Readers", 61, 134, 50, 14},
        {IDC_NO_TOKEN_TEXT, TEXT, SS_CENTER, "No R88i or R88u token detected", 120, 122, 102, 8},
        Mark(IDC_NO_TOKEN_MARK, 224, 122),
        {IDC_RETRY_HINT, TEXT, 0, "Press \"Retry Readers\" and select a token", 120, 137, 133, 8},

        // Page 1, Identity Key.
        {IDC_IDENTITY_KEY_CAPTION, TEXT, SS_CENTER,
         "Choose the Identity key PKCS#12 file and enter its password", 61, 59, 192, 8},
        {IDC_IDENTITY_FILE_LABEL, TEXT, SS_RIGHT, "File Name:", 61, 81, 34, 8},
        {IDC_IDENTITY_FILE, EDIT, FIELD, "", 99, 80, 138, 12},
        {IDC_IDENTITY_BROWSE, BUTTON, PUSH, "...", 240, 80, 13, 12},
        {IDC_IDENTITY_PASSWORD_LABEL, TEXT, SS_RIGHT, "Password:", 61, 96, 34, 8},
        {IDC_IDENTITY_PASSWORD, EDIT, PASSWORD_FIELD, "", 99, 95, 138, 12},
        Mark(IDC_IDENTITY_FILE_MARK, 51, 82),
        Mark(IDC_IDENTITY_PASSWORD_MARK, 51, 96),
        Mark(IDC_IDENTITY_UNPACK_MARK, 72, 124),
        {IDC_IDENTITY_UNPACK_TEXT, TEXT, SS_RIGHT,
         "Error unpacking the given PKCS#12 file and password", 81, 124, 172, 8},

        // Page 2, Utility Key.
        {IDC_UTILITY_KEY_CAPTION, TEXT, SS_CENTER,
         "Choose the Utility key PKCS#12 file and enter its password", 61, 59, 186, 8},
        {IDC_UTILITY_FILE_LABEL, TEXT, SS_RIGHT, "File Name:", 61, 81, 34, 8},
        {IDC_UTILITY_FILE, EDIT, FIELD, "", 99, 80, 138, 12},
        {IDC_UTILITY_BROWSE, BUTTON, PUSH, "...", 240, 80, 13, 12},
        {IDC_UTILITY_PASSWORD_LABEL, TEXT, SS_RIGHT, "Password:", 61, 96, 34, 8},
        {IDC_UTILITY_PASSWORD, EDIT, PASSWORD_FIELD, "", 99, 95, 138, 12},
        {IDC_INCLUDE_UTILITY_KEY, CHECK, WS_TABSTOP, "Include a Utility key on the token", 99, 119,
         119, 10},
        Mark(IDC_UTILITY_FILE_MARK, 51, 81),
        Mark(IDC_UTILITY_PASSWORD_MARK, 51, 96),
        Mark(IDC_UTILITY_UNPACK_MARK, 70, 137),
        {IDC_UTILITY_UNPACK_TEXT, TEXT, SS_RIGHT,
         "Error unpacking the given PKCS#12 file and password", 81, 137, 172, 8},

        // Page 3, Identity PIN.
        {IDC_IDENTITY_PIN_LABEL, TEXT, 0, "Initial Identity Key PIN", 63, 52, 70, 8},
        {IDC_IDENTITY_PIN, EDIT, FIELD, "", 61, 61, 74, 12},
        Mark(IDC_IDENTITY_PIN_MARK, 51, 63),
        {IDC_IDENTITY_SO_PIN_LABEL, TEXT, 0, "Zentaro SO PIN", 71, 104, 54, 8},
        {IDC_IDENTITY_SO_PIN, EDIT, FIELD, "", 61, 113, 74, 12},
        Mark(IDC_IDENTITY_SO_PIN_MARK, 51, 115),
        {IDC_IDENTITY_UNBLOCK_LABEL, TEXT, 0, "Identity Key Unblocking", 177, 52, 76, 8},
        {IDC_IDENTITY_COUNT, EDIT, COUNT_FIELD, "", 142, 53, 18, 12},
        {IDC_IDENTITY_SPIN, SPIN, SPIN_STYLES, "", 164, 53, 11, 14},
    };
    // One y per unblocking PIN field, 13 apart for fields 12 high; the last ends at 126 + 12 =
    // 138, just above the limit field at 141. Both tables hold six values: a smaller
    // UNBLOCK_PIN_COUNT won't compile, while a larger one compiles and puts the extra rows at y 0.
    const int identityRows[UNBLOCK_PIN_COUNT] = {61, 74, 87, 100, 113, 126};
    // Kept as a table because the marks don't sit at a fixed distance below the field tops: the
    // offsets are 3, 3, 2, 3, 2 and 2.
    const int identityMarkRows[UNBLOCK_PIN_COUNT] = {64, 77, 89, 103, 115, 128};
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        // The ids are computed, so the PIN field ids must be consecutive numbers in field order: i
        // = 5 gives PIN1 + 5 at y 126.
        c.push_back({IDC_IDENTITY_UNBLOCK_PIN1 + i, EDIT, FIELD, "", 177, identityRows[i], 74, 12});
    }
    // A second loop, so that the six fields stay next to each other in the list. The mark ids must
    // be consecutive too; x 253 is 2 past the fields' right edge at 177 + 74 = 251.
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        c.push_back(Mark(IDC_IDENTITY_UNBLOCK_MARK1 + i, 253, identityMarkRows[i]));
    }
    // Appends, since assigning to the list again would drop everything gathered so far. The length
    // and limit fields therefore follow the unblocking PINs in Tab order.
    c.insert(c.end(), {
                          {IDC_IDENTITY_MIN_LABEL, TEXT, 0, "PIN Length: MIN", 60, 144, 54, 8},
                          {IDC_IDENTITY_MIN_PIN_LEN, EDIT, NUMBER_FIELD, "", 115, 142, 13, 12},
                          {IDC_IDENTITY_MAX_LABEL, TEXT, 0, "MAX", 132, 144, 16, 8},
                          {IDC_IDENTITY_MAX_PIN_LEN, EDIT, NUMBER_FIELD, "", 150, 142, 13, 12},
                          Mark(IDC_IDENTITY_LENGTH_MARK, 51, 144),
                          {IDC_IDENTITY_BAD_PIN_LABEL, TEXT, 0, "Bad PIN Limit", 193, 143, 44, 8},
                          {IDC_IDENTITY_BAD_PIN_LIMIT, EDIT, NUMBER_FIELD, "", 238, 141, 13, 12},

                          // Page 4, User PIN.
                          {IDC_ALLOW_USER_UNBLOCKING, CHECK, WS_TABSTOP,
                           "Allow User PIN Unblocking", 60, 53, 101, 10},
                          {IDC_USER_PIN_LABEL, TEXT, 0, "User (Utility Key) PIN", 65, 79, 66, 8},
                          {IDC_USER_PIN, EDIT, FIELD, "", 61, 87, 74, 12},
                          Mark(IDC_USER_PIN_MARK, 51, 90),
                          {IDC_USER_SO_PIN_LABEL, TEXT, 0, "Zentaro SO PIN", 71, 106, 54, 8},
                          {IDC_USER_SO_PIN, EDIT, FIELD, "", 61, 114, 74, 12},
                          Mark(IDC_USER_SO_PIN_MARK, 51, 116),
                          {IDC_USER_UNBLOCK_LABEL, TEXT, 0, "User PIN Unblocking", 179, 53, 68, 8},
                          {IDC_USER_COUNT, EDIT, COUNT_FIELD, "", 142, 54, 18, 12},
                          {IDC_USER_SPIN, SPIN, SPIN_STYLES, "", 164, 54, 11, 14},
                      });
    // The spacing is uneven here, with steps of 12, 13, 14, 13 and 13, so these rows can't be
    // taken from the Identity page. The first field ends at 62 + 12 = 74, exactly where the second
    // begins.
    const int userRows[UNBLOCK_PIN_COUNT] = {62, 74, 87, 101, 114, 127};
    const int userMarkRows[UNBLOCK_PIN_COUNT] = {65, 78, 90, 103, 116, 129};
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        c.push_back({IDC_USER_UNBLOCK_PIN1 + i, EDIT, FIELD, "", 177, userRows[i], 74, 12});
    }
    // Same scheme as on the Identity page: the position in the table and the offset from the first
    // id must name the same PIN, or a mark would appear beside the wrong field.
    for (int i = 0; i < UNBLOCK_PIN_COUNT; ++i) {
        c.push_back(Mark(IDC_USER_UNBLOCK_MARK1 + i, 253, userMarkRows[i]));
    }
    // The buttons close the list and lie at y 180, below the panel's end at 164, so they stay
    // clear of every page. The default-button style is on About, not on the personalizing command.
    c.insert(c.end(), {
                          {IDC_USER_MIN_LABEL, TEXT, 0, "PIN Length: MIN", 60, 145, 54, 8},
                          {IDC_USER_MIN_PIN_LEN, EDIT, NUMBER_FIELD, "", 115, 143, 13, 12},
                          {IDC_USER_MAX_LABEL, TEXT, 0, "MAX", 132, 145, 16, 8},
                          {IDC_USER_MAX_PIN_LEN, EDIT, NUMBER_FIELD, "", 150, 143, 13, 12},
                          Mark(IDC_USER_LENGTH_MARK, 51, 145),
                          {IDC_USER_BAD_PIN_LABEL, TEXT, 0, "Bad PIN Limit", 193, 143, 44, 8},
                          {IDC_USER_BAD_PIN_LIMIT, EDIT, NUMBER_FIELD, "", 238, 142, 13, 12},

                          // The Tab key reaches the command after the fields it depends on.
                          {IDC_PERSONALIZE, BUTTON, PUSH, "Personalize Token", 122, 180, 76, 14},
                          {IDCANCEL, BUTTON, PUSH, "Close", 263, 180, 50, 14},
                          {IDC_ABOUT, BUTTON, PUSH | BS_DEFPUSHBUTTON, "About", 6, 180, 50, 14},
                      });
    return dialog;
}

// Rows with ID_NONE can't be told apart by id, so their content is fixed here. The version field
// has its own id and starts empty, to be filled in by the code that opens the dialog. The widest
// row ends at 39 + 214 = 253, which leaves 7 units to the dialog's width of 260.
DialogTemplate BuildAboutDialog() {
    return DialogTemplate{
        IDD_ABOUTBOX,
        "About Mintrova",
        "MS Sans Serif",
        8,
        260,
        106,
        false,
        {
            {ID_NONE, PICTURE, 0, "Zentaro logo", 7, 7, 51, 55, IDB_ABOUT_LOGO},
            {ID_NONE, TEXT, SS_NOPREFIX, "Mintrova Version", 70, 13, 81, 8},
            {IDC_VERSION, EDIT, ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP, "", 153, 13, 43, 12},
            {ID_NONE, TEXT, 0, MAKER_LEGAL_NOTICE, 70, 23, 103, 8},
            {ID_NONE, TEXT, 0, "Uses Zentaro TLX 1.11.015 or later", 70, 46, 112, 8},
            {ID_NONE, PICTURE, 0, "Cryptography badge", 7, 67, 30, 15, IDB_CRYPTO_BADGE},
            {ID_NONE, PICTURE, 0, "OpenSSL", 7, 83, 29, 14, IDB_TOOLKIT_NAME},
            {ID_NONE, TEXT, 0, OPENSSL_ACKNOWLEDGEMENT, 39, 82, 214, 17},
            {IDOK, BUTTON, PUSH | BS_DEFPUSHBUTTON | WS_GROUP, "OK", 203, 7, 50, 14},
        }};
}

}  // namespace

// The local static is built during the first call, and C++ makes that step safe for concurrent
// callers. The reference stays valid until the program's statics are destroyed, and all callers
// share the one object.
const DialogTemplate& PersonalizeDialogTemplate() {
    static const DialogTemplate dialog = BuildPersonalizeDialog();
    return dialog;
}

// Built on its own first use, independently of the main dialog's template.
const DialogTemplate& AboutDialogTemplate() {
    static const DialogTemplate dialog = BuildAboutDialog();
    return dialog;
}
