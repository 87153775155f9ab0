// The station window and the number dialog as laid out: every control's place,
// size, font and colour, the whole window centred, and every text the window
// shows fitting its control with the fonts the program uses.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/texts.h"
#include "platform/regional.h"
#include "station/display_texts.h"
#include "station/results_grid.h"
#include "station/station_texts.h"
#include "station/user_serial_form.h"
#include "station/window_look.h"
#include "tests/station/station_fixture.h"

namespace stationtest {
namespace {

// Expected colours are compared with what ExpectLook reads back through station::ToTColor or
// station::TextColor, so they must be written in the same encoding those functions return.
constexpr engine::TColor kBlack = 0x000000;
constexpr engine::TColor kNavy = 0x800000;
constexpr engine::TColor kGreen = 0x008000;
constexpr engine::TColor kRed = 0x0000FF;
constexpr engine::TColor kFuchsia = 0xFF00FF;

// pixels is compared with QFont::pixelSize, so a font sized in points never matches. bold accepts
// exactly QFont::Bold and normal exactly QFont::Normal, so any other weight fails.
struct FontLook {
    const char* family;
    int pixels;
    bool bold;
};

// An empty font or color skips that check. place is compared whole for a child control, but only
// by size for the root, whose position depends on where it is shown.
struct ControlLook {
    const char* name;
    QRect place;  // within the control's parent
    std::optional<FontLook> font;
    std::optional<engine::TColor> color;
};

// Read from the application palette at call time, so Label3's expected colour follows the
// platform's theme rather than a fixed value.
engine::TColor SystemWindowText() {
    return station::ToTColor(QApplication::palette().color(QPalette::WindowText));
}

// The root matches by its own object name first; otherwise findChild searches all descendants. The
// ASSERT_NE returns only from this helper, so a missing control fails and the caller's loop goes
// on with the next entry.
void ExpectLook(const QWidget& root, const ControlLook& c) {
    SCOPED_TRACE(c.name);
    const QWidget* control = root.objectName() == c.name ? &root : root.findChild<QWidget*>(c.name);
    ASSERT_NE(control, nullptr);
    if (control == &root)
        EXPECT_EQ(control->size(), c.place.size());
    else
        EXPECT_EQ(control->geometry(), c.place);
    if (c.font) {
        const QFont font = control->font();
        // The face actually drawn with, not only the one asked for.
        EXPECT_EQ(QFontInfo(font).family().toStdString(), c.font->family);
        EXPECT_EQ(font.pixelSize(), c.font->pixels);
        EXPECT_EQ(font.weight(), c.font->bold ? QFont::Bold : QFont::Normal);
    }
    if (c.color) {
        // A grid's text colour is read from its FontColor; every other control goes through
        // station::TextColor.
        const auto* grid = dynamic_cast<const station::TStringGrid*>(control);
        const engine::TColor color =
            grid != nullptr ? station::ToTColor(grid->FontColor()) : station::TextColor(control);
        EXPECT_EQ(color, *c.color) << std::hex << color;
    }
}

// Every test here works on the stand-alone form built before it runs, reached through form_.
class StationLayout : public StationTest {
  protected:
    void SetUp() override {
        StationTest::SetUp();
        MakeStandAloneForm();
    }
};

TEST_F(StationLayout, EveryControlOfTheWindowAndTheDialog) {
    const FontLook tahoma17{"Tahoma", 17, false};
    const FontLook tahoma15{"Tahoma", 15, false};
    const FontLook dialogFont{"MS Sans Serif", 11, true};
    // The entries at 1,1 fill the panel listed just before them less one pixel on each side. For
    // example, Label3's 762x68 fits inside Panel1's 764x70.
    const ControlLook window[] = {
        {"DeveloperClassForm", {0, 0, 774, 573}, FontLook{"MS Sans Serif", 14, true}, kBlack},
        {"StendoSN", {5, 39, 764, 21}, tahoma17, kNavy},
        {"SelfTestLabel", {5, 157, 764, 26}, FontLook{"Tahoma", 20, true}, kGreen},
        {"UnitLabel", {207, 184, 360, 61}, FontLook{"Tahoma", 24, true}, kRed},
        {"Image1", {262, 5, 250, 28}, {}, {}},
        {"TestPhaseComment", {10, 423, 754, 90}, tahoma17, kFuchsia},
        {"UserNameLabel", {5, 58, 764, 21}, tahoma17, kNavy},
        {"DateLabel", {640, 4, 129, 16}, tahoma15, kBlack},
        {"TimeLabel", {640, 20, 129, 16}, tahoma15, kBlack},
        {"Panel1", {5, 83, 764, 70}, {}, {}},
        {"Label3", {1, 1, 762, 68}, tahoma17, SystemWindowText()},
        {"ResultsGrid", {10, 250, 754, 173}, tahoma17, kNavy},
        {"Panel2", {576, 186, 188, 51}, {}, {}},
        {"BatteryLabel", {1, 1, 186, 49}, tahoma17, kGreen},
        {"Panel3", {10, 186, 188, 51}, {}, {}},
        {"DeviceState", {1, 1, 186, 49}, tahoma17, kBlack},
        {"ProgressBar", {10, 543, 754, 21}, {}, {}},
    };
    for (const ControlLook& c : window) ExpectLook(*form_, c);

    // The label that sizes itself to its text.
    auto* progressText = Control<QLabel>("ProgressText");
    // Its expected place is its own current geometry, so this checks only its font and colour. Its
    // position and size are checked separately below.
    ExpectLook(*form_, {"ProgressText", progressText->geometry(), tahoma15, kBlack});
    EXPECT_EQ(progressText->pos(), QPoint(12, 520));
    // After a progress update through the form's tester, the label must keep its top-left corner
    // at 12,520 and take its sizeHint rather than a fixed size.
    form_->TestProgress(*form_->Tester(), 325);
    EXPECT_EQ(progressText->pos(), QPoint(12, 520));
    EXPECT_EQ(progressText->size(), progressText->sizeHint());

    // The dialog is constructed but never shown, so its sizes come from construction alone.
    station::TUserSerialForm dialog;
    const ControlLook controls[] = {
        {"UserSerialForm", {0, 0, 205, 93}, dialogFont, {}},
        {"Label1", {8, 8, 189, 13}, dialogFont, kNavy},
        {"Edit1", {40, 28, 125, 21}, dialogFont, {}},
        {"Button1", {66, 60, 73, 25}, dialogFont, {}},
    };
    for (const ControlLook& c : controls) ExpectLook(dialog, c);
}

// Without a window manager the offscreen frame is the same on all sides; the
// window and the dialog stand in the screen's middle, frame included, and a
// move after showing stays.
TEST_F(StationLayout, WindowAndDialogCentredOnTheScreen) {
    // The screen's full geometry is the reference. A window counts as centred when its frame's
    // centre lies within 1 pixel (Manhattan distance) of it, which allows for halving odd sizes.
    const QPoint middle = QGuiApplication::primaryScreen()->geometry().center();
    station::TUserSerialForm dialog;
    QWidget* const windows[] = {form_.get(), &dialog};
    for (QWidget* window : windows) {
        SCOPED_TRACE(window->objectName().toStdString());
        window->show();
        // Lets the show and any placement the window makes on showing take effect before the frame
        // is measured.
        QCoreApplication::processEvents();
        EXPECT_LE((window->frameGeometry().center() - middle).manhattanLength(), 1)
            << window->frameGeometry().x() << "," << window->frameGeometry().y();
        // A move made after showing must not be undone by later centring, so the position is
        // checked after more events are processed.
        window->move(3, 4);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->pos(), QPoint(3, 4));
        // Hidden so the next window is measured alone.
        window->hide();
    }
}

// --- Texts fit ---

// How a text lies in a control of the given size: each line fits the width,
// lines break only between words, and the lines' ink fits the height.
struct TextFit {
    // A default-constructed result means the text fits, with an empty reason.
    bool fits = true;
    QString why;
};

// Splits the text on '\n' into paragraphs. With wordWrap, each paragraph is laid out by
// QTextLayout at the area's width; without it, each paragraph is one line as it stands. Every
// line's advance must then fit the width. The height counts full line spacing for all lines but
// the last, then the ascent and the last line's ink below the baseline.
TextFit FitOf(const QFont& font, QSize area, const QString& text, bool wordWrap) {
    const QFontMetrics metrics(font);
    std::vector<QString> lines;
    for (const QString& paragraph : text.split(u'\n')) {
        if (!wordWrap) {
            lines.push_back(paragraph);
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(area.width());
            const QString piece = paragraph.mid(line.textStart(), line.textLength());
            const int end = line.textStart() + line.textLength();
            // A line that ends before the paragraph does without a trailing space fails. This
            // includes breaks the layout allows elsewhere, such as after a hyphen.
            if (end < paragraph.size() && !piece.endsWith(u' '))
                return {false, "broken inside a word after \"" + piece + "\""};
            // Trimmed so the space left at a break does not count toward the width.
            lines.push_back(piece.trimmed());
        }
        layout.endLayout();
    }
    for (const QString& line : lines) {
        const int width = metrics.horizontalAdvance(line);
        if (width > area.width())
            return {false, QString("\"%1\" is %2 px wide").arg(line).arg(width)};
    }
    // tightBoundingRect's bottom is the ink below the baseline, clamped at 0 for a line with none.
    // The +1 turns that inclusive coordinate into a count. For example, two lines with spacing 20,
    // ascent 16 and ink bottom 3 need 20 + 16 + 3 + 1 = 40 px.
    const int lastInk = std::max(0, metrics.tightBoundingRect(lines.back()).bottom());
    const int height =
        static_cast<int>(lines.size() - 1) * metrics.lineSpacing() + metrics.ascent() + lastInk + 1;
    if (height > area.height())
        return {false, QString("%1 lines need %2 px").arg(lines.size()).arg(height)};
    return {};
}

void ExpectFits(const QFont& font, QSize area, const QString& text, bool wordWrap) {
    // The report names the text, the first reason it failed and the area, so each failing case
    // identifies itself.
    const TextFit fit = FitOf(font, area, text, wordWrap);
    EXPECT_TRUE(fit.fits) << text.toStdString() << ": " << fit.why.toStdString() << " in "
                          << area.width() << "x" << area.height();
}

// The engine's instructions in their own words, for the instruction line.
const char* const kEngineInstructions[] = {
    "В зоне тестера работающий ALVIR-Н. Выключить все работающие ALVIR-Н",
    "Вставьте ALVIR-Н в узел крепления и включите его.",
    "Вставьте ALVIR-Н в узел крепления.\n\rДля ALVIR-Н с кнопкой включения - включите "
    "ALVIR-Н.\n\rДля ALVIR-Н без кнопки включения - ожидайте автоматического включения,\n\r"
    "тумблер на узле крепления должен быть в среднем положении.",
    "Нажмите ENTER для продолжения...",
    "Система производит самотестирование. Ждите...\n\rДля прерывания нажмите ESC",
    "Система производит испытание ALVIR-Н №ABCDEFGHIJKLMNOPQRSTUVWXYZ1234. Ждите...\n\r"
    "Для прерывания нажмите ESC",
    "Проверка закончена.\n\rВыключите ALVIR-Н и выньте его из узла крепления.",
    "Проверка закончена.\n\rДля ALVIR-Н с кнопкой включения - выключите ALVIR-Н.\n\rДля "
    "ALVIR-Н без кнопки включения - ждите 15-20 сек. для автоматического выключения ALVIR-Н.",
    "ЛУКАР неисправен. Нажмите F10 для повторного самотестирования",
};

// Each label gets every text the program may put into it. Each text is passed through
// station::LabelText and measured in the label's contents rectangle, with the label's own font and
// wrap setting.
TEST_F(StationLayout, EveryTextFitsItsLabel) {
    struct Case {
        const char* control;
        std::vector<std::string> texts;
    };
    std::vector<std::string> instructions(std::begin(kEngineInstructions),
                                          std::end(kEngineInstructions));
    // The station's own idle prompt and running line share the instruction line with the engine's
    // texts.
    instructions.push_back(station::kIdlePrompt);
    instructions.push_back(station::kSelfTestRunning);
    // -2147483647 - 1 is the lowest int, giving the heading its longest number. Writing it this
    // way avoids a literal too large for int.
    const Case cases[] = {
        {"StendoSN",
         {station::StandAloneHeading(17), station::StandAloneHeading(-2147483647 - 1),
          station::SystemHeading("00000000")}},
        {"SelfTestLabel", {station::kSelfTestGood, station::kSelfTestBad}},
        {"UnitLabel",
         {station::kUnitGood, station::kUnitBad, station::kBrokenByInterference,
          station::kBrokenByLostContact, engine::texts::kBroken}},
        {"TestPhaseComment", instructions},
        {"Label3", {station::kWarningText}},
        {"DateLabel", {"31.12.2026"}},
        {"TimeLabel", {"23:59:59"}},
        {"BatteryLabel",
         {station::kSupplyGood, station::kSupplyBad, station::kBatteryGood, station::kBatteryLow}},
        {"DeviceState",
         {engine::texts::kUnitOn, engine::texts::kControlUnitOn, engine::texts::kNoContact,
          engine::texts::kInterference, "Включение\n\rALVIR-Н", "Выключение\n\rALVIR-Н"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        const QLabel* label = Control<QLabel>(c.control);
        // An ASSERT here ends the whole test, so the remaining labels go unchecked.
        ASSERT_NE(label, nullptr);
        for (const std::string& text : c.texts)
            ExpectFits(label->font(), label->contentsRect().size(), station::LabelText(text),
                       label->wordWrap());
    }

    station::TUserSerialForm dialog;
    // The dialog's texts are checked as set, without wrapping; the label gets its whole size.
    ExpectFits(dialog.Label1->font(), dialog.Label1->size(), dialog.Label1->text(), false);
    // The caption keeps a few pixels of the button's edge on either side.
    ExpectFits(dialog.Button1->font(), dialog.Button1->size() - QSize(8, 4), dialog.Button1->text(),
               false);
}

// A cell's text is drawn 2 px from its left and 1 px from its top.
QSize TextRoom(const station::TStringGrid& grid, int col) {
    // Example: a 100 px column with a default row height of 20 leaves 98x19 for the text.
    return {grid.ColWidth(col) - 2, grid.DefaultRowHeight() - 1};
}

TEST_F(StationLayout, EveryGridTextFitsItsCell) {
    const auto& grid = *Control<station::TStringGrid>("ResultsGrid");
    const platform::RegionalSettings& rs = rs_;
    struct Case {
        int col;
        std::string text;
    };
    // Each column gets the longest texts it is given: counts and limits at their largest
    // magnitudes, with minus signs, and both row verdicts.
    const Case cases[] = {
        {0, "Тест"},
        {0, "12 М"},
        {0, "250 к"},
        {0, "5 к"},
        {1, station::CountsText(99999, 99999)},
        {1, station::DriftLimitText(-99.99, rs)},
        {1, station::StepLimitText(-99.999, -99.999, rs)},
        {1, station::PeriodLimitText(99999, 99999)},
        {2, station::MeasuredText(std::int32_t{-99999})},
        {3, station::kRowGood},
        {3, station::kRowBad},
    };
    for (const Case& c : cases)
        ExpectFits(grid.font(), TextRoom(grid, c.col), QString::fromStdString(c.text), false);

    // Every measured value the grid can be asked to show, in thousandths.
    const QFontMetrics metrics(grid.font());
    const QSize room = TextRoom(grid, 2);
    int widest = 0;
    QString widestText;
    // Integer thousandths divided by 1000.0 cover every three-decimal value from -99.999 to
    // 99.999; for example, -99999 gives -99.999.
    for (int thousandths = -99999; thousandths <= 99999; ++thousandths) {
        const QString text =
            QString::fromStdString(station::MeasuredText(thousandths / 1000.0, rs));
        const int width = metrics.horizontalAdvance(text);
        // Strictly greater keeps the first of several equally wide texts.
        if (width > widest) {
            widest = width;
            widestText = text;
        }
    }
    EXPECT_LE(widest, room.width()) << widestText.toStdString();
    // Having passed the width check, the widest text is also checked against the cell's height.
    ExpectFits(grid.font(), room, widestText, false);
}

}  // namespace
}  // namespace stationtest
