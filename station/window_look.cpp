/*
 * Bridges the engine's colours and texts to the toolkit and keeps windows centred. Colours convert
 * both ways between the engine's packed value and QColor. Fonts are registered from a folder, with
 * a fallback family, and made at fixed pixel sizes. Centring works through an event filter owned
 * by the window.
 */
#include "station/window_look.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPalette>
#include <QScreen>
#include <QWidget>

namespace station {

QColor ToQColor(engine::TColor color) {
    // The packed colour holds red in the lowest byte, then green, then blue: 0x0000FF gives red
    // 255.
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

engine::TColor ToTColor(const QColor& color) {
    return engine::RGB(static_cast<std::uint8_t>(color.red()),
                       static_cast<std::uint8_t>(color.green()),
                       static_cast<std::uint8_t>(color.blue()));
}

void LoadWindowFonts(const std::filesystem::path& folder) {
    // The result of each add is not checked; a face that fails to load is covered by the
    // substitution below.
    for (const char* file : {"tahoma.ttf", "tahomabd.ttf", "ms_sans_serif.ttf"})
        QFontDatabase::addApplicationFont(QString::fromStdString((folder / file).string()));
    // Only where a face is missing does a wider one stand in for it.
    for (const char* family : {kTahoma, kMsSansSerif})
        if (!QFontDatabase::hasFamily(family)) QFont::insertSubstitution(family, "DejaVu Sans");
}

QFont PixelFont(const char* family, int pixelSize, bool bold) {
    QFont font(family);
    // A size in pixels keeps texts the same size on any screen resolution, so they fit their
    // controls.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

namespace {

// Centres its window again when the window's frame size changes, which is when a
// window manager has told the frame it put around the shown window.
class FrameCentring : public QObject {
  public:
    // The window owns the filter, so the filter is deleted with the window. The window is centred
    // once at once.
    explicit FrameCentring(QWidget* window) : QObject(window), window_(window) { Centre(); }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        const QEvent::Type type = event->type();
        // A move by the operator keeps the frame's size, so it does not bring the window back to
        // the centre.
        if ((type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show) &&
            window_->frameGeometry().size() != centredFrame_)
            Centre();
        // Returning false lets every event still reach the window.
        return false;
    }

  private:
    void Centre() {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen == nullptr) return;
        QRect frame = window_->frameGeometry();
        centredFrame_ = frame.size();
        // A 200 by 100 frame on a 1920 by 1080 screen gets its top left at (860, 490).
        frame.moveCenter(screen->geometry().center());
        window_->move(frame.topLeft());
    }

    QWidget* window_;
    QSize centredFrame_;
};

}  // namespace

void CentreOnScreen(QWidget* window) {
    window->installEventFilter(new FrameCentring(window));
}

void SetTextColor(QWidget* widget, engine::TColor color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ToQColor(color));
    // Text as well as WindowText, so that edit fields take the colour too; TextColor reads back
    // WindowText only.
    palette.setColor(QPalette::Text, ToQColor(color));
    widget->setPalette(palette);
}

engine::TColor TextColor(const QWidget* widget) {
    return ToTColor(widget->palette().color(QPalette::WindowText));
}

QString LabelText(const std::string& text) {
    // For example, "Питание\n\rв норме" becomes two lines.
    return QString::fromStdString(text).replace(QStringLiteral("\n\r"), QStringLiteral("\n"));
}

void SetLabelText(QLabel* label, const std::string& text) {
    label->setText(LabelText(text));
}

}  // namespace station
