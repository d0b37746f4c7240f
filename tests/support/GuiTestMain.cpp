#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// A home and XDG folders of the run's own, so that nothing a test opens (the file dialog, the
// style) reads or writes the developer's configuration; removed at the end.
class CPrivateHome {
public:
    CPrivateHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "mintrova-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        root = pattern;
        setenv("HOME", root.c_str(), 1);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::filesystem::path folder = root / name;
            std::error_code ignored;
            std::filesystem::create_directory(folder, ignored);
            std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ignored);
            setenv(name, folder.c_str(), 1);
        }
    }
    ~CPrivateHome() {
        std::error_code ignored;
        if (!root.empty()) std::filesystem::remove_all(root, ignored);
    }
    CPrivateHome(const CPrivateHome&) = delete;
    CPrivateHome& operator=(const CPrivateHome&) = delete;

private:
    std::filesystem::path root;
};

}  // namespace

// GUI tests need one application object for the whole run; they run on the offscreen platform.
// Listing the tests needs none, so discovery works without any display.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    const CPrivateHome home;
    std::unique_ptr<QApplication> application;
    if (!listing) {
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Mintrova"));
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    application.reset();
    return result;
}
