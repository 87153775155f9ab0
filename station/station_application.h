#pragma once

#include <QApplication>

namespace station {

// The station's application object. It loads the window fonts, and it is the one
// place where an error that escapes a handler of any window, its paint included,
// is caught: the error is reported and the message loop goes on.
class TStationApplication : public QApplication {
  public:
    TStationApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace station
