#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_pump.h"
#include "station/developer_class_form.h"
#include "tests/engine/engine_fixture.h"

class QTimer;

namespace stationtest {

// A message box as the operator saw it.
struct ShownBox {
    QString caption;
    QString text;
    int icon = 0;  // QMessageBox::Icon
};

// The station window on the virtual clock against the in-process simulated bench,
// with the toolkit's offscreen platform. The window's real-time clock is stopped;
// tests call its handler at the virtual moments they choose. Modal windows are
// answered by the test: message boxes are recorded and closed with OK, and the
// number dialog gets what the test types.
class StationTest : public enginetest::EngineTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // "config.ini" with the five settings, as numbers in the file's lines.
    void WriteSettings(const std::vector<std::string>& lines);
    // The window, created as the program creates it.
    station::TDeveloperClassForm& MakeForm();
    // The window of a stand-alone station of tester 17 on the given bench.
    void MakeStandAloneForm(sim::BenchConfig config = {});

    // What the operator does in the next number dialogs: each one gets the next
    // text typed and is closed with "Готово" (or the close command when asked);
    // `whileOpen` runs first, with the dialog on the screen.
    void AnswerNumberDialog(const QString& typed, bool pressDone = true,
                            std::function<void()> whileOpen = {});
    int NumberDialogsShown() const { return numberDialogs_; }
    // Drops the answers no dialog has taken.
    void ForgetAnswers() { answers_.clear(); }
    std::vector<ShownBox> boxes_;

    // A key released on the window.
    void Release(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // Enter released on the window inside the program's message loop, which runs
    // until the last window has closed; false when it had not after a minute.
    bool RunProgramLoopFromEnter();
    // The same with another key released.
    bool RunProgramLoopFromKey(int key);
    // The posted messages the window has waiting, handled now.
    void ProcessPosted();

    // Controls by their names.
    QString Text(const char* control) const;
    engine::TColor Color(const char* control) const;
    QString Cell(int col, int row) const;
    template <typename T>
    T* Control(const char* name) const {
        return form_->findChild<T*>(name);
    }

    // The registry file of the test and one of its string values.
    std::filesystem::path RegistryFile() const { return Home() / "registry.reg"; }
    std::optional<std::string> RegistryString(const std::string& key,
                                              const std::string& name) const;
    void SetLastSelfTest(const std::string& date);
    std::optional<std::string> LastSelfTest() const;

    // The protocols filed below the stand-alone root, relative to their tree.
    std::vector<std::string> Protocols() const;
    std::filesystem::path ProtocolTree() const;

    // The window's look as drawn, and one cell of the grid.
    QImage Grab() const;
    QImage GrabCell(int col, int row) const;

    std::unique_ptr<station::TDeveloperClassForm> form_;

  private:
    struct Answer {
        QString typed;
        bool pressDone = true;
        std::function<void()> whileOpen;
    };
    void AnswerModal();
    // The engine's pump hooks, then the toolkit's events.
    void PumpMessages();
    std::vector<Answer> answers_;
    int numberDialogs_ = 0;
    QTimer* modalWatch_ = nullptr;
    platform::ScopedMessagePump stationPump_{[this] { PumpMessages(); }};
};

// Pixels of a colour in an image.
int CountPixels(const QImage& image, engine::TColor color);

}  // namespace stationtest
