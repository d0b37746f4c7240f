#include "DropDownList.h"
#include "PersonalizeDlg.h"
#include "Prompter.h"

namespace {

constexpr const char* TEXT_NO_TOKEN = "No Unblocking or Obrix Token Detected";
constexpr const char* MESSAGE_PRODUCTION_TOKEN =
    "An Unblocking or Obrix token was\ndetected, but it is a production token.\n\n"
    "This utility will only work with tokens manufactured\nfor the purpose of pilot studies or "
    "testing.\n";

}  // namespace

void CPersonalizeDlg::OnRetryReaders() {
    engine.tokenSerial.clear();
    engine.tokenLabel.clear();
    // Disabling the button hands its focus on; the operator who pressed it keeps it.
    const bool buttonHadFocus = Item(IDC_RETRY_READERS)->hasFocus();
    SetWaitCursor(true);
    EnableItem(IDC_RETRY_READERS, false);
    bool productionSeen = false;
    const bool found = engine.ScanSlots(readerList, &productionSeen);
    EnableItem(IDC_RETRY_READERS, true);
    SetWaitCursor(false);

    if (found) {
        OnReaderCloseUp();
    } else {
        ShowNoReadableToken();
    }
    ValidateTokenPage();
    UpdatePersonalizeButton();
    if (buttonHadFocus) SetFocusTo(IDC_RETRY_READERS);
    if (!found && productionSeen) ShowWarning(prompter, MESSAGE_PRODUCTION_TOKEN);
}

void CPersonalizeDlg::ShowNoReadableToken() {
    selectionRead = false;
    engine.tokenSerial.clear();
    engine.tokenLabel.clear();
    SetItemText(IDC_TOKEN_SERIAL, TEXT_NO_TOKEN);
    SetItemText(IDC_TOKEN_LABEL, "");
}

void CPersonalizeDlg::OnReaderCloseUp() {
    CDropDownList* readers = ComboBox(IDC_READERS);
    const int selected = readers->GetCurSel();
    if (selected == CDropDownList::NO_ENTRY) return;
    const auto slotId = static_cast<CK_SLOT_ID>(readers->GetItemData(selected));

    // Disabling the list hands its focus on; the operator who chose by key keeps it.
    const bool listHadFocus = readers->hasFocus();
    SetWaitCursor(true);
    EnableItem(IDC_RETRY_READERS, false);
    EnableItem(IDC_READERS, false);
    std::string itemText;
    UisRecord uisRecord{};
    const bool ok =
        engine.ReadToken(slotId, itemText, &ztisRecord, &spifRecord, &uisRecord, &tokenKind);
    EnableItem(IDC_READERS, true);
    EnableItem(IDC_RETRY_READERS, true);
    if (listHadFocus) readers->setFocus(Qt::OtherFocusReason);
    SetWaitCursor(false);
    if (!ok) {
        // Nothing on the page may still describe the token read before.
        ShowNoReadableToken();
        // A token that is listed by every scan but fails every read would rescan for ever; the
        // rescan after a failed read is not repeated from within itself.
        if (!rescanningAfterFailedRead) {
            rescanningAfterFailedRead = true;
            OnRetryReaders();
            rescanningAfterFailedRead = false;
        }
        return;
    }

    selectionRead = true;
    engine.tokenSerial = ztisRecord.SerialText();
    SetItemText(IDC_TOKEN_SERIAL, engine.tokenSerial);
    engine.tokenLabel = uisRecord.LabelText();
    engine.tokenPinLengths = PinLengthsOf(ztisRecord, spifRecord);
    // The record's label is padded with blanks; the field shows, and a screen reader reads, only
    // the label itself.
    SetItemText(IDC_TOKEN_LABEL,
                engine.tokenLabel.substr(0, engine.tokenLabel.find_last_not_of(' ') + 1));
    ValidateTokenPage();
    ApplyTokenKind(HasKind(TOKEN_KIND_TOKEN_POLICY), TokenMinPinLen(), TokenMaxPinLen(),
                   TokenBadPinLimit());
    ResetTabIndicators();
    UpdatePersonalizeButton();
}
