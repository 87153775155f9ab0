#include "station/window_look.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace station {

QColor ToQColor(engine::TColor color) {
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

engine::TColor ToTColor(const QColor& color) {
    return engine::RGB(static_cast<std::uint8_t>(color.red()),
                       static_cast<std::uint8_t>(color.green()),
                       static_cast<std::uint8_t>(color.blue()));
}

QFont PixelFont(const char* family, int pixelSize, bool bold) {
    static const bool substitutes = [] {
        for (const char* windowsFamily : {"Tahoma", "MS Sans Serif"})
            QFont::insertSubstitutions(windowsFamily,
                                       {"DejaVu Sans", "Liberation Sans", "Sans Serif"});
        return true;
    }();
    (void)substitutes;
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

void SetTextColor(QWidget* widget, engine::TColor color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ToQColor(color));
    palette.setColor(QPalette::Text, ToQColor(color));
    widget->setPalette(palette);
}

engine::TColor TextColor(const QWidget* widget) {
    return ToTColor(widget->palette().color(QPalette::WindowText));
}

QString LabelText(const std::string& text) {
    return QString::fromStdString(text).replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
}

void SetLabelText(QLabel* label, const std::string& text) {
    label->setText(LabelText(text));
}

}  // namespace station
