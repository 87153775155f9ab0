#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <filesystem>
#include <string>

#include "engine/tester.h"

class QWidget;
class QLabel;

// How the station's windows look: fonts in pixels, colours in the Windows
// layout, and label texts.
namespace station {

// The engine's colours serve the window too; fuchsia is the window's own.
constexpr engine::TColor clFuchsia = engine::RGB(255, 0, 255);

QColor ToQColor(engine::TColor color);
engine::TColor ToTColor(const QColor& color);

inline constexpr char kTahoma[] = "Tahoma";
inline constexpr char kMsSansSerif[] = "MS Sans Serif";

// Registers the metric-compatible Tahoma and MS Sans Serif faces, so that the
// texts fit their controls as laid out; where they are missing, DejaVu Sans
// stands in. Called once at program start.
void LoadWindowFonts(const std::filesystem::path& folder = "/usr/share/wine/fonts");

// A font of the given family and pixel size.
QFont PixelFont(const char* family, int pixelSize, bool bold = false);

// Keeps the whole window, its frame included, centred on the screen until the
// window manager has framed it; a move by the operator afterwards stays.
void CentreOnScreen(QWidget* window);

void SetTextColor(QWidget* widget, engine::TColor color);
engine::TColor TextColor(const QWidget* widget);

// A text of the system as a label shows it: the LF CR pair is one line break.
QString LabelText(const std::string& text);
void SetLabelText(QLabel* label, const std::string& text);

}  // namespace station
