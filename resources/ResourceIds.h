/*
 * Numbers the dialogs, their controls and the other resources in one place. The control numbers
 * run from 1001 to 1112 and none is used twice, although two dialogs share that space, so a number
 * alone tells which control is meant. Rows of like controls have just their first number named
 * here; the others follow by adding the row index, and UNBLOCK_PIN_COUNT gives the length of such
 * a run. Being inline constexpr, the constants can be included from any number of source files.
 */
#pragma once

// The program's resources by number: dialogs, strings, icon, bitmaps and the controls of the
// main dialog (102) and the about box (100).

inline constexpr int IDD_ABOUTBOX = 100;
inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDD_PERSONALIZE_DIALOG = 102;
inline constexpr int IDR_MAINFRAME = 128;
inline constexpr int IDB_ERROR_MARK = 130;
inline constexpr int IDB_OK_MARK = 131;
inline constexpr int IDB_ABOUT_LOGO = 133;
inline constexpr int IDB_LOGO = 134;
inline constexpr int IDB_CRYPTO_BADGE = 136;
inline constexpr int IDB_TOOLKIT_NAME = 137;
// Windows keeps the low four bits of a system menu command for itself, so a command added to that
// menu has to leave them zero, as 0x0010 does.
inline constexpr int IDM_ABOUTBOX = 0x0010;

// Buttons that end a dialog.
inline constexpr int IDOK = 1;
// IDOK and IDCANCEL have the values Windows gives them. There both are macros, so a source file
// that includes winuser.h before this header would not compile.
inline constexpr int IDCANCEL = 2;

// Identity PIN page.
inline constexpr int IDC_IDENTITY_SO_PIN = 1001;
inline constexpr int IDC_IDENTITY_PIN = 1003;
// Row i, counted from 0, is this number plus i, and its mark is 50 higher: the third row is 1006
// with mark 1056. On the User PIN page the distance is 17, so 1084 goes with 1101.
inline constexpr int IDC_IDENTITY_UNBLOCK_PIN1 = 1004;  // to 1009, PIN 1 at the top
inline constexpr int IDC_IDENTITY_SPIN = 1010;
inline constexpr int IDC_IDENTITY_BAD_PIN_LIMIT = 1011;
inline constexpr int IDC_IDENTITY_MIN_PIN_LEN = 1012;
inline constexpr int IDC_IDENTITY_SO_PIN_LABEL = 1014;
inline constexpr int IDC_IDENTITY_UNBLOCK_LABEL = 1015;
inline constexpr int IDC_IDENTITY_BAD_PIN_LABEL = 1016;
inline constexpr int IDC_IDENTITY_PIN_LABEL = 1017;
inline constexpr int IDC_IDENTITY_MIN_LABEL = 1041;
inline constexpr int IDC_IDENTITY_COUNT = 1042;
inline constexpr int IDC_IDENTITY_PIN_MARK = 1051;
inline constexpr int IDC_IDENTITY_SO_PIN_MARK = 1053;
inline constexpr int IDC_IDENTITY_UNBLOCK_MARK1 = 1054;  // to 1059
inline constexpr int IDC_IDENTITY_MAX_PIN_LEN = 1074;
inline constexpr int IDC_IDENTITY_MAX_LABEL = 1075;
inline constexpr int IDC_IDENTITY_LENGTH_MARK = 1077;

// Tab control and the tab indicators.
inline constexpr int IDC_TABS = 1018;
inline constexpr int IDC_TOKEN_TAB_ERROR = 1043;
inline constexpr int IDC_IDENTITY_KEY_TAB_ERROR = 1044;
inline constexpr int IDC_UTILITY_KEY_TAB_ERROR = 1045;
inline constexpr int IDC_IDENTITY_PIN_TAB_ERROR = 1046;
inline constexpr int IDC_TOKEN_TAB_OK = 1047;
inline constexpr int IDC_IDENTITY_KEY_TAB_OK = 1048;
inline constexpr int IDC_UTILITY_KEY_TAB_OK = 1049;
inline constexpr int IDC_IDENTITY_PIN_TAB_OK = 1050;
// For the other four tabs the OK number is the error number plus 4, as in 1043 and 1047. Here it
// is plus 1, so an OK number cannot be worked out from the error number by one rule for the five
// tabs.
inline constexpr int IDC_USER_PIN_TAB_ERROR = 1110;
inline constexpr int IDC_USER_PIN_TAB_OK = 1111;

// Token page.
inline constexpr int IDC_READERS = 1019;
inline constexpr int IDC_TOKEN_SERIAL = 1020;
inline constexpr int IDC_TOKEN_LABEL = 1021;
inline constexpr int IDC_RETRY_READERS = 1022;
inline constexpr int IDC_NO_TOKEN_TEXT = 1023;
inline constexpr int IDC_RETRY_HINT = 1024;
inline constexpr int IDC_READER_LABEL = 1025;
inline constexpr int IDC_SERIAL_LABEL = 1026;
inline constexpr int IDC_TOKEN_LABEL_LABEL = 1027;
inline constexpr int IDC_NO_TOKEN_MARK = 1060;

// Identity Key page.
inline constexpr int IDC_IDENTITY_FILE = 1028;
inline constexpr int IDC_IDENTITY_BROWSE = 1029;
inline constexpr int IDC_IDENTITY_PASSWORD = 1030;
inline constexpr int IDC_IDENTITY_FILE_LABEL = 1031;
inline constexpr int IDC_IDENTITY_KEY_CAPTION = 1032;
inline constexpr int IDC_IDENTITY_PASSWORD_LABEL = 1033;
inline constexpr int IDC_IDENTITY_UNPACK_MARK = 1061;
inline constexpr int IDC_IDENTITY_FILE_MARK = 1062;
inline constexpr int IDC_IDENTITY_PASSWORD_MARK = 1063;
inline constexpr int IDC_IDENTITY_UNPACK_TEXT = 1064;

// Utility Key page.
inline constexpr int IDC_UTILITY_KEY_CAPTION = 1034;
inline constexpr int IDC_UTILITY_FILE_LABEL = 1035;
inline constexpr int IDC_UTILITY_PASSWORD_LABEL = 1036;
inline constexpr int IDC_UTILITY_FILE = 1037;
inline constexpr int IDC_UTILITY_PASSWORD = 1038;
inline constexpr int IDC_UTILITY_BROWSE = 1039;
inline constexpr int IDC_INCLUDE_UTILITY_KEY = 1040;
inline constexpr int IDC_UTILITY_UNPACK_MARK = 1065;
inline constexpr int IDC_UTILITY_FILE_MARK = 1066;
inline constexpr int IDC_UTILITY_PASSWORD_MARK = 1067;
inline constexpr int IDC_UTILITY_UNPACK_TEXT = 1068;

// Outside the pages.
inline constexpr int IDC_INITIALIZING_TEXT = 1069;
inline constexpr int IDC_ABOUT = 1070;
inline constexpr int IDC_PERSONALIZE = 1071;
inline constexpr int IDC_PERSONALIZING_TEXT = 1072;
inline constexpr int IDC_LOGO = 1073;

// User PIN page.
inline constexpr int IDC_USER_PIN = 1078;
inline constexpr int IDC_USER_SO_PIN = 1079;
inline constexpr int IDC_USER_COUNT = 1080;
inline constexpr int IDC_USER_SPIN = 1081;
inline constexpr int IDC_USER_UNBLOCK_PIN1 = 1082;  // to 1087, PIN 1 at the top
inline constexpr int IDC_USER_MIN_PIN_LEN = 1088;
inline constexpr int IDC_USER_MAX_PIN_LEN = 1089;
inline constexpr int IDC_USER_BAD_PIN_LIMIT = 1090;
inline constexpr int IDC_USER_SO_PIN_LABEL = 1091;
inline constexpr int IDC_USER_PIN_LABEL = 1092;
inline constexpr int IDC_USER_UNBLOCK_LABEL = 1094;
inline constexpr int IDC_USER_BAD_PIN_LABEL = 1095;
inline constexpr int IDC_USER_PIN_MARK = 1096;
inline constexpr int IDC_USER_SO_PIN_MARK = 1097;
inline constexpr int IDC_USER_UNBLOCK_MARK1 = 1099;  // to 1104
inline constexpr int IDC_USER_MIN_LABEL = 1105;
inline constexpr int IDC_USER_MAX_LABEL = 1106;
inline constexpr int IDC_USER_LENGTH_MARK = 1107;
inline constexpr int IDC_ALLOW_USER_UNBLOCKING = 1109;

// About box.
inline constexpr int IDC_VERSION = 1112;

// The runs end at 1009, 1059, 1087 and 1104, which is the first number plus 5. The numbers right
// after them are taken (1010, 1060, 1088 and 1105), so a larger count needs the runs renumbered
// first, or row 7 would address another control.
inline constexpr int UNBLOCK_PIN_COUNT = 6;
