// The browse buttons of the two key pages: a PKCS#12 file chosen in the open-file dialog fills the
// page's file field, and the page is checked again.

#include "FileSelection.h"

#include <filesystem>

#include "Edit.h"
#include "PersonalizeDlg.h"
#include "Prompter.h"

namespace {

constexpr const char* IDENTITY_TITLE = "Select Identity Key PKCS#12 Import File";
constexpr const char* UTILITY_TITLE = "Select Utility Key PKCS#12 Import File";
constexpr const char* INITIAL_NAME = "*.P12";
constexpr const char* DEFAULT_EXTENSION = "P12";
// Gives three filters; the second of the two closing bars is the empty description that ends the
// list.
constexpr const char* FILTER_TEXT =
    "PKCS#12 Data File (*.p12)|*.p12|PKCS#12 Data File (*.pfx)|*.pfx|All Files (*)|*||";

}  // namespace

// For "A|*.a||" the first pass finds bars at 1 and 5, stores A with *.a and moves start to 6;
// there the next bar is at start itself, so the loop ends. A description or pattern with no bar
// after it is dropped.
std::vector<FileFilter> ParseFilterText(const std::string& text) {
    std::vector<FileFilter> filters;
    std::size_t start = 0;
    // Description and pattern alternate; an empty description ends the list.
    while (start < text.size()) {
        const std::size_t descriptionEnd = text.find('|', start);
        if (descriptionEnd == std::string::npos || descriptionEnd == start) break;
        const std::size_t patternEnd = text.find('|', descriptionEnd + 1);
        if (patternEnd == std::string::npos) break;
        filters.push_back({text.substr(start, descriptionEnd - start),
                           text.substr(descriptionEnd + 1, patternEnd - descriptionEnd - 1)});
        start = patternEnd + 1;
    }
    return filters;
}

OpenFileRequest KeyFileRequest(const std::string& title) {
    OpenFileRequest request;
    request.title = title;
    request.initialName = INITIAL_NAME;
    request.filters = ParseFilterText(FILTER_TEXT);
    request.defaultExtension = DEFAULT_EXTENSION;
    request.hideReadOnly = true;
    return request;
}

std::string InitialKeyFolder(const std::string& fieldText, const std::string& lastFolder) {
    // With an error code, a folder that cannot be examined counts as missing instead of throwing.
    std::error_code ignored;
    // "/keys/a.p12" gives "/keys"; a bare "a.p12" gives an empty path and falls through to the
    // last folder.
    const std::filesystem::path inField = std::filesystem::path(fieldText).parent_path();
    if (!inField.empty() && std::filesystem::is_directory(inField, ignored))
        return inField.string();
    if (!lastFolder.empty() && std::filesystem::is_directory(lastFolder, ignored)) {
        return lastFolder;
    }
    return {};
}

// Returns false when the operator cancels; the field, the settings and the remembered folder are
// then unchanged.
bool CPersonalizeDlg::ChooseKeyFile(const char* title, int fieldId) {
    OpenFileRequest request = KeyFileRequest(title);
    request.initialFolder = InitialKeyFolder(GetItemText(fieldId), lastKeyFolder);
    const std::optional<std::string> chosen = prompter.ChooseOpenFile(request);
    if (!chosen) return false;
    lastKeyFolder = std::filesystem::path(*chosen).parent_path().string();
    // Replacing the text runs the field's change handler, which clears the page's marks.
    Edit(fieldId)->ReplaceWholeText(QString::fromStdString(*chosen));
    // The callers' page checks look at settings, so the new file name must be read in before they
    // run.
    ReadSettings();
    return true;
}

void CPersonalizeDlg::OnBrowseIdentityFile() {
    if (!ChooseKeyFile(IDENTITY_TITLE, IDC_IDENTITY_FILE)) return;
    ValidateIdentityKeyPage();
    // The change handler updated the button while the marks were cleared; this update takes in the
    // result of the check.
    UpdatePersonalizeButton();
}

void CPersonalizeDlg::OnBrowseUtilityFile() {
    if (!ChooseKeyFile(UTILITY_TITLE, IDC_UTILITY_FILE)) return;
    // Checked directly rather than through the current page, so the marks set are those of the
    // field just filled.
    ValidateUtilityKeyPage();
    UpdatePersonalizeButton();
}
