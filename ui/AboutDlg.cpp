/*
 * The version text is looked up when the box is constructed and kept in versionText; the first
 * show event then copies it to the version control through a write-only data exchange. A lookup
 * step that fails leaves the text empty, and the box opens all the same.
 */
#include "AboutDlg.h"

#include <cstring>
#include <memory>
#include <new>

#include "Artwork.h"
#include "DataExchange.h"
#include "DialogTemplates.h"
#include "ResourceIds.h"
#include "VersionInfo.h"

CAboutDlg::CAboutDlg(CPrompter& messages, QWidget* parent)
    : CDialogWindow(AboutDialogTemplate(), LoadBitmap, parent), prompter(messages) {
    LookUpVersion();
}

void CAboutDlg::LookUpVersion() {
    versionText.clear();
    std::uint32_t handle = 0;
    const std::uint32_t size = GetFileVersionInfoSize(VERSION_FILE_NAME, &handle);
    if (size == 0) return;
    const std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[size]);
    // A failed allocation counts as no version, like a failed read; hence the nothrow new.
    if (!block || !GetFileVersionInfo(VERSION_FILE_NAME, handle, size, block.get())) return;
    void* value = nullptr;
    std::uint32_t length = 0;
    if (VerQueryValue(block.get(), FILE_VERSION_PATH, &value, &length) && value != nullptr &&
        length != 0) {
        const auto* text = static_cast<const char*>(value);
        // The length bounds the scan, so a value without a terminating null is not read past its
        // end.
        versionText.assign(text, strnlen(text, length));
    }
}

void CAboutDlg::DoDataExchange(CDataExchange& exchange) {
    exchange.Text(IDC_VERSION, versionText);
}

void CAboutDlg::showEvent(QShowEvent* event) {
    // The box is filled once, as it opens; nothing is read back.
    if (!initialized) {
        initialized = true;
        CDataExchange exchange(*this, prompter, CDataExchange::Direction::Write);
        DoDataExchange(exchange);
    }
    CDialogWindow::showEvent(event);
}
