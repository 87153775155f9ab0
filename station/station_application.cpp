#include "station/station_application.h"

#include <QEvent>
#include <QMetaObject>
#include <exception>
#include <string>

#include "station/crash_box.h"
#include "station/station_texts.h"
#include "station/window_look.h"

namespace station {

TStationApplication::TStationApplication(int& argc, char** argv) : QApplication(argc, argv) {
    LoadWindowFonts();
}

bool TStationApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        if (event->type() != QEvent::Paint) {
            ReportStationCrash(error);
            return false;
        }
        // A box opened inside a paint would be painted from inside that paint;
        // it is shown once the paint is over.
        WriteStationCrashLog(error);
        QMetaObject::invokeMethod(
            this, [text = std::string(error.what())] { ShowErrorBox(kApplicationTitle, text); },
            Qt::QueuedConnection);
        return false;
    }
}

}  // namespace station
