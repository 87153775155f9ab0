#pragma once

#include <QColor>
#include <QFont>
#include <QString>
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

// A font of the given family and pixel size; families this machine lacks fall
// back to a Cyrillic sans font.
QFont PixelFont(const char* family, int pixelSize, bool bold = false);

void SetTextColor(QWidget* widget, engine::TColor color);
engine::TColor TextColor(const QWidget* widget);

// A text of the system as a label shows it: the LF CR pair is one line break.
QString LabelText(const std::string& text);
void SetLabelText(QLabel* label, const std::string& text);

}  // namespace station
