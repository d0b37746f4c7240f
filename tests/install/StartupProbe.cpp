// Loaded into an installed Mintrova with LD_PRELOAD by the package test, it plays the operator
// through start-up without a display: it answers every message box with its default button,
// waits until start-up has finished (the library initialised and the first scan read a token
// or found none), prints what the program shows and which token library it loaded, opens the
// about box and prints its version, and closes both dialogs. Mintrova itself has no test hook;
// it runs exactly as installed.
//
// Lines on standard output: "probe: message <first line>", "probe: field <read-only field>",
// "probe: library <path>", "probe: started", "probe: version <about box's version>", or
// "probe: gave up" when start-up never finished.

#include <link.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int POLL_MS = 50;
constexpr int GIVE_UP_MS = 60000;

void Report(const char* what, const QString& text = {}) {
    std::printf("probe: %s%s%s\n", what, text.isEmpty() ? "" : " ", qPrintable(text));
    std::fflush(stdout);
}

int ReportTokenLibrary(dl_phdr_info* info, size_t, void*) {
    const QString path = QString::fromLocal8Bit(info->dlpi_name);
    if (path.endsWith(QStringLiteral("/libztck201.so"))) Report("library", path);
    return 0;
}

QList<QLineEdit*> ShownReadOnlyFields(QWidget* dialog) {
    QList<QLineEdit*> fields;
    for (auto* edit : dialog->findChildren<QLineEdit*>()) {
        if (edit->isReadOnly() && edit->isVisible() && !edit->text().isEmpty()) fields << edit;
    }
    return fields;
}

QPushButton* ButtonCalled(QWidget* dialog, const QString& text) {
    for (auto* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

class CStartupProbe : public QObject {
public:
    CStartupProbe() : QObject(QCoreApplication::instance()) {
        connect(&poll, &QTimer::timeout, this, [this] { Poll(); });
        poll.start(POLL_MS);
        QTimer::singleShot(GIVE_UP_MS, this, [] {
            Report("gave up");
            std::_Exit(3);
        });
    }

private:
    void Poll() {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Answer(*box);
        } else if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && mainDialog == nullptr) {
            if (answered) ReportStartUp(*dialog);
        } else if (dialog != nullptr && dialog != mainDialog) {
            ReportAbout(*dialog);
        }
    }

    void Answer(QMessageBox& box) {
        Report("message", box.text().section(QLatin1Char('\n'), 0, 0));
        answered = true;
        QAbstractButton* button = box.defaultButton();
        (button != nullptr ? button : box.buttons().value(0))->click();
    }

    // Start-up shows the usage notice first and fills the serial field at the end of its scan,
    // so a field with text after the notice, and no box open, means it has finished.
    void ReportStartUp(QDialog& dialog) {
        const auto fields = ShownReadOnlyFields(&dialog);
        if (fields.isEmpty()) return;
        mainDialog = &dialog;
        for (auto* field : fields) Report("field", field->text());
        dl_iterate_phdr(ReportTokenLibrary, nullptr);
        Report("started");
        // Clicked from an event of its own, so that this poll goes on in the about box's loop.
        QTimer::singleShot(0, this, [this] {
            if (QPushButton* about = ButtonCalled(mainDialog, QStringLiteral("About"))) {
                about->click();
            }
            poll.stop();
            mainDialog->reject();
        });
    }

    void ReportAbout(QDialog& about) {
        const auto fields = ShownReadOnlyFields(&about);
        Report("version", fields.isEmpty() ? QString() : fields.front()->text());
        about.accept();
    }

    QTimer poll;
    bool answered = false;
    QDialog* mainDialog = nullptr;
};

// Runs while QApplication is being built; the probe starts once the event loop does.
void StartProbe() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { new CStartupProbe; }, Qt::QueuedConnection);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
