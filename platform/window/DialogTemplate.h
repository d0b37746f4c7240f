#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A dialog described as data, the way the program's dialogs are laid out: every control with its
// id, class, styles, text and place in dialog units. The window layer turns it into widgets.

enum class ControlClass {
    Static,      // text
    Bitmap,      // static picture named bitmapId; text is what it shows, for a screen reader
    Edit,        // single-line edit
    Button,      // push button
    CheckBox,    // check box that the program toggles itself
    ComboBox,    // drop-down list
    UpDown,      // arrow pair driving a buddy edit
    TabControl,  // row of tabs over a panel
};

using ControlStyles = std::uint32_t;

// Window styles.
inline constexpr ControlStyles WS_TABSTOP = 1u << 0;
inline constexpr ControlStyles WS_GROUP = 1u << 1;
inline constexpr ControlStyles WS_BORDER = 1u << 2;
inline constexpr ControlStyles WS_VSCROLL = 1u << 3;
inline constexpr ControlStyles WS_HIDDEN = 1u << 4;  // created without being visible
inline constexpr ControlStyles WS_DISABLED = 1u << 5;
// Static styles.
inline constexpr ControlStyles SS_RIGHT = 1u << 6;
inline constexpr ControlStyles SS_CENTER = 1u << 7;
inline constexpr ControlStyles SS_NOPREFIX = 1u << 8;
inline constexpr ControlStyles SS_SUNKEN = 1u << 9;
// Edit styles.
inline constexpr ControlStyles ES_NUMBER = 1u << 10;
inline constexpr ControlStyles ES_PASSWORD = 1u << 11;
inline constexpr ControlStyles ES_READONLY = 1u << 12;
inline constexpr ControlStyles ES_AUTOHSCROLL = 1u << 13;
// Button styles.
inline constexpr ControlStyles BS_DEFPUSHBUTTON = 1u << 14;
// Combo box styles.
inline constexpr ControlStyles CBS_DROPDOWNLIST = 1u << 15;
inline constexpr ControlStyles CBS_SORT = 1u << 16;
// Up-down styles.
inline constexpr ControlStyles UDS_SETBUDDYINT = 1u << 17;
inline constexpr ControlStyles UDS_ARROWKEYS = 1u << 18;
inline constexpr ControlStyles UDS_NOTHOUSANDS = 1u << 19;

// Controls without an id of their own.
inline constexpr int ID_NONE = -1;

struct ControlTemplate {
    int id = ID_NONE;
    ControlClass controlClass = ControlClass::Static;
    ControlStyles styles = 0;
    std::string text;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    int bitmapId = 0;  // ControlClass::Bitmap only

    bool Has(ControlStyles style) const { return (styles & style) == style; }
};

struct DialogTemplate {
    int id = 0;
    std::string caption;
    std::string fontName;
    int pointSize = 8;
    int cx = 0;
    int cy = 0;
    bool minimizeBox = false;
    std::vector<ControlTemplate> controls;

    const ControlTemplate* Find(int controlId) const {
        for (const auto& control : controls) {
            if (control.id == controlId) return &control;
        }
        return nullptr;
    }
};
