// Start-up of the station window: the two start-up errors, the heading line and
// caption by mode, and the grid as the window first shows it.
#include <QLabel>
#include <QMessageBox>

#include "station/results_grid.h"
#include "tests/station/station_fixture.h"
#include "tests/support/temp_dir.h"

namespace stationtest {
namespace {

const QString kCalibrationError = QString::fromUtf8(
    "Не удалось прочитать файл \"STENDO.INI\". Программа будет закрыта. Сформируйте файл "
    "\"STENDO.INI\" c помощью програмы \"CALWRITE.exe\".");

// Adds no members of its own; it only groups these tests under one suite name on top of the
// StationTest fixture that supplies boxes_, form_ and the helpers.
class StationStartup : public StationTest {};

// One row of the failure table: which start-up preconditions are present, and the caption and text
// of the single message box expected when they are not all met.
struct StartupErrorCase {
    const char* name;
    bool calibration;
    bool console;
    bool standAlone;
    const char* caption;
    QString text;
};

TEST_F(StationStartup, FailedStartShowsOneErrorBoxAndNoWindow) {
    // Both cases without a calibration file expect the same text whether or not a console is
    // installed, so a missing calibration is reported and the console check never adds a second
    // box.
    const StartupErrorCase cases[] = {
        {"no calibration, no console", false, false, true, "Ошибка", kCalibrationError},
        {"no calibration, console, system mode", false, true, false, "Ошибка", kCalibrationError},
        {"no console, stand-alone", true, false, true, "Ошибка связи",
         QString::fromUtf8("ПУЛЬТ-ЛУКАР выключен или не подсоединен к компьютеру")},
        {"no console, system mode", true, false, false, "Ошибка связи",
         QString::fromUtf8("Система DORVAN выключена или не подсоединена к компьютеру")},
    };
    for (const StartupErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each pass wipes the data folder and the program folder's "stendo" entry so the
        // calibration or stand-alone state of the previous case cannot leak into this one.
        std::filesystem::remove_all(DataFolder());
        std::filesystem::remove(ProgramFolder() / "stendo");
        if (c.calibration) WriteCalibration(17);
        if (c.standAlone) MakeStandAlone();
        if (c.console)
            Install();
        else
            Install({}, 9);  // a console on no port the search reaches
        // Cleared after Install so the count checked below covers only the boxes raised by this
        // MakeForm.
        boxes_.clear();

        MakeForm();

        // ASSERT rather than EXPECT, so the case stops before boxes_[0] is read when no box was
        // shown.
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(boxes_[0].text, c.text);
        EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
        // A failed start leaves no log manager, yet the tester object is still created and the
        // window stays hidden.
        EXPECT_EQ(form_->LogManager(), nullptr);
        EXPECT_NE(form_->Tester(), nullptr);
        EXPECT_FALSE(form_->isVisible());
        // The window keeps its design texts.
        EXPECT_EQ(form_->windowTitle(), QString::fromUtf8("ALVIR-Н"));
        EXPECT_EQ(Text("StendoSN"), QString());
    }
}

TEST_F(StationStartup, StandAloneHeadingCaptionAndGrid) {
    WriteCalibration(17);
    MakeStandAlone();
    Install();
    MakeForm();

    EXPECT_TRUE(boxes_.empty());
    ASSERT_NE(form_->LogManager(), nullptr);
    // The number in the heading is the one written by WriteCalibration(17) above.
    EXPECT_EQ(Text("StendoSN"),
              QString::fromUtf8("ПУЛЬТ-ЛУКАР номер 17 для проверки прибора ALVIR-Н"));
    EXPECT_EQ(form_->windowTitle(), QString::fromUtf8("ЛУКАР версия 5.4.1.0"));
    EXPECT_TRUE(form_->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(form_->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form_->size(), QSize(774, 573));
    EXPECT_EQ(form_->property("HelpContext").toInt(), 11);
    EXPECT_EQ(Text("UserNameLabel"), QString());
    // Our own logo, with its transparency.
    const QPixmap logo = Control<QLabel>("Image1")->pixmap();
    EXPECT_EQ(logo.size(), QSize(250, 28));
    EXPECT_TRUE(logo.hasAlphaChannel());
    EXPECT_EQ(Control<QLabel>("Image1")->geometry(), QRect(262, 5, 250, 28));

    // ASSERT guards the dereferences below in case the control is not found or is not a
    // TStringGrid.
    auto* grid = Control<station::TStringGrid>("ResultsGrid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->geometry(), QRect(10, 250, 754, 173));
    EXPECT_EQ(grid->DefaultRowHeight(), 21);
    const int widths[4] = {50, 450, 150, 90};
    for (int col = 0; col < 4; ++col) EXPECT_EQ(grid->ColWidth(col), widths[col]) << col;
    EXPECT_FALSE(grid->isEnabled());

    // The device-test limits of the built-in settings: step 0,2 with a window of
    // 0,12, drift window 3,2.
    const char* expected[8][4] = {
        {"Тест", "", "", ""},
        {"12 М", "Дрейф: допуск ± 1,6%/сек", "", ""},
        {"", "Шаг квантования от 0,14% до 0,26%", "", ""},
        {"250 к", "Дрейф: допуск ± 1,6%/сек", "", ""},
        {"", "Шаг квантования от 0,14% до 0,26%", "", ""},
        {"5 к", "Дрейф: допуск ± 1,6%/сек", "", ""},
        {"", "Шаг квантования от 0,14% до 0,26%", "", ""},
        {"", "Период тестовых посылок 64-65 сек", "", ""},
    };
    // Every cell of the first eight rows is compared, so empty result columns must also be empty
    // strings.
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 4; ++col)
            EXPECT_EQ(Cell(col, row), QString::fromUtf8(expected[row][col])) << col << "," << row;
}

TEST_F(StationStartup, SystemModeHeadingFromTheRegistry) {
    struct Case {
        const char* name;
        std::optional<std::string> value;
        const char* heading;
    };
    // With no key the heading falls back to 00000000, while an empty value is used verbatim and
    // leaves a double space in the heading.
    const Case cases[] = {
        {"no key at all", std::nullopt,
         "Система DORVAN номер 00000000 для проверки прибора ALVIR-Н"},
        {"empty number", "", "Система DORVAN номер  для проверки прибора ALVIR-Н"},
        {"station 0451", "0451", "Система DORVAN номер 0451 для проверки прибора ALVIR-Н"},
    };
    WriteCalibration(17);
    Install();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the registry file each pass makes "no key at all" really start without the
        // value written by an earlier case.
        std::filesystem::remove(RegistryFile());
        if (c.value)
            platform::Registry(RegistryFile())
                .WriteValue("Software\\Trivelt\\Board\\Система DORVAN", "W_Зав.№",
                            platform::RegValue::String(*c.value));
        MakeForm();
        EXPECT_TRUE(boxes_.empty());
        EXPECT_EQ(Text("StendoSN"), QString::fromUtf8(c.heading));
        EXPECT_EQ(form_->windowTitle(), QString::fromUtf8("ЛУКАР версия 5.4.1.0"));
        // The key is opened with full access, which creates it.
        EXPECT_TRUE(platform::Registry(RegistryFile()).KeyExists("Software\\Trivelt\\Board"));
        // Destroying the form makes the next MakeForm build a fresh window that reads the registry
        // again.
        form_.reset();
    }
}

// The station number is stored as a DWORD instead of a string; reading it fails, but only the
// heading step is affected.
TEST_F(StationStartup, WrongTypeOfStationNumberIsReportedAndTheWindowStillOpens) {
    WriteCalibration(17);
    Install();
    platform::Registry(RegistryFile())
        .WriteValue("Software\\Trivelt\\Board\\Система DORVAN", "W_Зав.№",
                    platform::RegValue::Dword(451));
    MakeForm();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, QString::fromUtf8("Проверка ALVIR-Н"));
    EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
    // The steps before the heading were done; the window can run tests.
    EXPECT_NE(form_->LogManager(), nullptr);
    // The grid was already filled before the failing heading step.
    EXPECT_EQ(Cell(0, 0), QString::fromUtf8("Тест"));
    // The failure is also written to crash.log in the data folder with a "Stendo: " prefix.
    EXPECT_NE(testsupport::ReadBytes(DataFolder() / "crash.log").find("Stendo: "),
              std::string::npos);
}

}  // namespace
}  // namespace stationtest
