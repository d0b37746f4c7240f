#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>

// GUI tests need one application object for the whole run; they run on the offscreen platform.
// Listing the tests needs none, so discovery works without any display.
int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    std::unique_ptr<QApplication> application;
    if (!listing) {
        application = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Mintrova"));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
