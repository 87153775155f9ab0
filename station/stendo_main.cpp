#include <QIcon>
#include <exception>

#include "platform/message_pump.h"
#include "station/close_on_signal.h"
#include "station/crash_box.h"
#include "station/developer_class_form.h"
#include "station/station_application.h"
#include "station/station_texts.h"
#include "station/window_pump.h"

int main(int argc, char** argv) {
    // Read before the toolkit sets the C library's locale from the environment.
    station::StationSetup setup = station::StationSetup::ForThisProgram();
    station::TStationApplication application(argc, argv);
    try {
        QApplication::setApplicationName(station::kApplicationTitle);
        application.setProperty("HelpFile", station::kHelpFile);
        QApplication::setWindowIcon(QIcon(":/station/icon.png"));
        const platform::ScopedMessagePump pump([] { QCoreApplication::processEvents(); });

        station::TDeveloperClassForm DeveloperClassForm(std::move(setup));
        if (DeveloperClassForm.LogManager() != nullptr) {
            station::TCloseOnSignal closeOnSignal(DeveloperClassForm);
            const platform::ScopedMessagePump windowPump(
                station::TWindowMessagePump{DeveloperClassForm, closeOnSignal});
            DeveloperClassForm.show();
            // The window asks to become the active one: its first activation
            // requests the start-up self-test, also where no window manager runs.
            DeveloperClassForm.activateWindow();
            QApplication::exec();
        }
    } catch (const std::exception& error) {
        station::ReportStationCrash(error);
    }
    return 0;
}
