/*
 * Builds the station window on Qt's offscreen platform and drives it from a gtest fixture. SetUp
 * creates the single application object, then runs the engine fixture's setup, then starts a 1 ms
 * timer. On each tick the timer answers whatever modal window is open: message boxes are recorded
 * in boxes_ and closed with OK, and number dialogs take the queued answers in first-in, first-out
 * order. MakeForm builds the window from the test's folders and registry file and stops its own
 * clock, so tests drive it in virtual time. The remaining helpers look up controls by object name,
 * read registry values and protocol files, and count rendered pixels.
 */
#include "tests/station/station_fixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "platform/registry.h"
#include "station/results_grid.h"
#include "station/station_application.h"
#include "station/user_serial_form.h"
#include "station/window_look.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace stationtest {

namespace {

// One application object for the whole test program, the program's own, on the
// offscreen platform.
void EnsureApplication() {
    // An application left by an earlier test is reused, because Qt allows only one per process.
    if (QApplication::instance() != nullptr) return;
    // A platform already chosen in the environment is kept. It must be set before the application
    // is constructed to take effect.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // These are static because the application keeps referring to argc and argv for its whole
    // life. The object is never deleted, so it lasts until the program ends.
    static int argc = 1;
    static char name[] = "station_test";
    static char* argv[] = {name, nullptr};
    new station::TStationApplication(argc, argv);
}

}  // namespace

void StationTest::SetUp() {
    // The application comes first. The modal-watch timer started below only fires while the
    // application processes events.
    EnsureApplication();
    EngineTest::SetUp();
    // Modal dialogs run nested event loops, so this timer also fires inside them. That is how
    // AnswerModal reaches a dialog whose exec() has not yet returned.
    modalWatch_ = new QTimer();
    modalWatch_->setInterval(1);
    QObject::connect(modalWatch_, &QTimer::timeout, [this] { AnswerModal(); });
    modalWatch_->start();
}

void StationTest::PumpMessages() {
    RunPumpHooks();
    QCoreApplication::processEvents();
}

void StationTest::TearDown() {
    // The window goes first, then the watcher. The final processEvents runs before the engine
    // fixture tears down.
    form_.reset();
    delete modalWatch_;
    modalWatch_ = nullptr;
    // Events posted to the window die with it; nothing else may be left over.
    QCoreApplication::processEvents();
    EngineTest::TearDown();
}

void StationTest::WriteSettings(const std::vector<std::string>& lines) {
    fs::create_directories(DataFolder());
    std::string bytes;
    // Every line gets a CR LF ending, so {"0,2", "1"} is written as "0,2\r\n1\r\n".
    for (const std::string& line : lines) bytes += line + "\r\n";
    testsupport::WriteBytes(DataFolder() / "config.ini", bytes);
}

void StationTest::MakeStandAloneForm(sim::BenchConfig config) {
    WriteCalibration(17);
    MakeStandAlone();
    Install(std::move(config));
    MakeForm();
    // The assertion only ends this helper; callers must check for a fatal failure themselves.
    ASSERT_NE(form_->LogManager(), nullptr);
}

station::TDeveloperClassForm& StationTest::MakeForm() {
    station::StationSetup setup;
    setup.rs = rs_;
    setup.programFolder = ProgramFolder();
    setup.registry = platform::Registry(RegistryFile());
    setup.switchBoard = {ProgramFolder(), RegistryFile(), "libRelaymuxNotHere.so"};
    form_ = std::make_unique<station::TDeveloperClassForm>(std::move(setup));
    // The window's clock runs in real time; the tests run it in virtual time.
    Control<QTimer>("Timer1")->stop();
    return *form_;
}

void StationTest::AnswerNumberDialog(const QString& typed, bool pressDone,
                                     std::function<void()> whileOpen) {
    answers_.push_back({typed, pressDone, std::move(whileOpen)});
}

void StationTest::AnswerModal() {
    QWidget* modal = QApplication::activeModalWidget();
    // Only a visible active modal window is handled, and at most one per tick.
    if (modal == nullptr || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // The icon is stored as its integer value. done() ends the box's exec() with Ok.
        boxes_.push_back({box->windowTitle(), box->text(), static_cast<int>(box->icon())});
        box->done(QMessageBox::Ok);
        return;
    }
    if (auto* dialog = dynamic_cast<station::TUserSerialForm*>(modal)) {
        // The dialog is counted even when no answer is queued. In that case nothing is typed, Done
        // is not pressed, and the dialog is simply closed.
        ++numberDialogs_;
        Answer answer;
        if (!answers_.empty()) {
            answer = answers_.front();
            answers_.erase(answers_.begin());
        } else {
            answer.pressDone = false;
        }
        // The callback runs while the dialog is still on screen, before any typing. If Done did
        // not close the dialog, close() does.
        if (answer.whileOpen) answer.whileOpen();
        QTest::keyClicks(dialog->Edit1, answer.typed);
        if (answer.pressDone) QTest::mouseClick(dialog->Button1, Qt::LeftButton);
        if (dialog->isVisible()) dialog->close();
    }
}

void StationTest::Release(int key, Qt::KeyboardModifiers modifiers) {
    // Sent as the platform delivers it, also for keys QTest has no letter for.
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(form_.get(), &release);
}

bool StationTest::RunProgramLoopFromEnter() {
    return RunProgramLoopFromKey(Qt::Key_Return);
}

bool StationTest::RunProgramLoopFromKey(int key) {
    bool gaveUp = false;
    // The watchdog quits the loop after 60 s and marks gaveUp. The key is posted rather than sent,
    // so it is handled only once exec() is running.
    QTimer::singleShot(60000, qApp, [&] {
        gaveUp = true;
        QCoreApplication::quit();
    });
    QCoreApplication::postEvent(form_.get(),
                                new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier));
    QApplication::exec();
    return !gaveUp;
}

void StationTest::ProcessPosted() {
    QCoreApplication::processEvents();
}

QString StationTest::Text(const char* control) const {
    const QLabel* label = Control<QLabel>(control);
    // A missing label yields a placeholder that names the control, so a failed comparison shows
    // which name was wrong.
    return label != nullptr ? label->text() : QStringLiteral("<no label %1>").arg(control);
}

engine::TColor StationTest::Color(const char* control) const {
    return station::TextColor(Control<QWidget>(control));
}

QString StationTest::Cell(int col, int row) const {
    return Control<station::TStringGrid>("ResultsGrid")->Cell(col, row);
}

std::optional<std::string> StationTest::RegistryString(const std::string& key,
                                                       const std::string& name) const {
    // The registry file is read afresh on every call, so values the window has just written are
    // seen. The result is nullopt when the value is absent.
    const auto value = platform::Registry(RegistryFile()).ReadValue(key, name);
    if (!value) return std::nullopt;
    return value->text;
}

void StationTest::SetLastSelfTest(const std::string& date) {
    platform::Registry(RegistryFile())
        .WriteValue("Software\\Trivelt\\ЛУКАР\\System", "LastSelfTest",
                    platform::RegValue::String(date));
}

std::optional<std::string> StationTest::LastSelfTest() const {
    return RegistryString("Software\\Trivelt\\ЛУКАР\\System", "LastSelfTest");
}

fs::path StationTest::ProtocolTree() const {
    return DataFolder() / "Протоколы испытаний";
}

std::vector<std::string> StationTest::Protocols() const {
    std::vector<std::string> found;
    std::error_code ec;
    // An error, such as a missing tree, ends the walk with whatever was found so far. With no tree
    // at all the list is empty.
    for (fs::recursive_directory_iterator it(ProtocolTree(), ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file())
            found.push_back(fs::relative(it->path(), ProtocolTree()).string());
    }
    // Sorting makes the order independent of how the file system lists directories.
    std::sort(found.begin(), found.end());
    return found;
}

QImage StationTest::Grab() const {
    return form_->grab().toImage();
}

QImage StationTest::GrabCell(int col, int row) const {
    auto* grid = Control<station::TStringGrid>("ResultsGrid");
    // Only the cell's rectangle is rendered, taken from the grid in the grid's own coordinates.
    return grid->grab(grid->CellRect(col, row)).toImage();
}

int CountPixels(const QImage& image, engine::TColor color) {
    const QRgb wanted = station::ToQColor(color).rgb();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF)) ++count;
    return count;
}

}  // namespace stationtest
