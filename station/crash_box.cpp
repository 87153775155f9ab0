#include "station/crash_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include "calibration/data_folder.h"
#include "platform/crash_report.h"
#include "station/keyboard_focus.h"
#include "station/station_texts.h"

namespace station {

namespace {
int boxesHeldBack = 0;
}  // namespace

TNoErrorBoxes::TNoErrorBoxes() {
    ++boxesHeldBack;
}

TNoErrorBoxes::~TNoErrorBoxes() {
    --boxesHeldBack;
}

void ShowErrorBox(const std::string& caption, const std::string& text) {
    if (boxesHeldBack > 0) return;
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(caption),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    // Above the main window, which stays on top of all others.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    TakeKeyboardWhenShown(&box);
    // The window that had the keyboard takes it back when the box has gone.
    const QPointer<QWidget> before = QApplication::activeWindow();
    box.exec();
    if (before) TakeKeyboard(before);
}

void WriteStationCrashLog(const std::exception& error) {
    std::string folder;
    try {
        folder = calibration::GetDataFolder();
    } catch (...) {
        // The report must not turn into another error.
    }
    platform::ReportCrash(error, "Stendo", folder);
}

void ReportStationCrash(const std::exception& error) {
    WriteStationCrashLog(error);
    ShowErrorBox(kApplicationTitle, error.what());
}

}  // namespace station
