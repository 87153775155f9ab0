#include "station/user_serial_form.h"

#include <QKeyEvent>
#include <QValidator>

#include "records/device_number.h"
#include "station/keyboard_focus.h"
#include "station/station_texts.h"
#include "station/window_look.h"

namespace station {

namespace {

// Shows and keeps letters in capitals, and refuses the characters that a device
// number must never hold: they would change the folder the protocol goes to, or
// split a line of the day record file.
class DeviceNumberValidator : public QValidator {
  public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override {
        // A capital may be longer than its letter ("ß" gives "SS"); the caret
        // stays after what was typed.
        pos = static_cast<int>(input.left(pos).toUpper().size());
        input = input.toUpper();
        for (const QChar c : input) {
            if (c.category() == QChar::Other_Control) return Invalid;
            if (c.unicode() < 0x80 && records::UnfitForDeviceNumber(static_cast<char>(c.unicode())))
                return Invalid;
        }
        return Acceptable;
    }
};

}  // namespace

TUserSerialForm::TUserSerialForm() : QDialog(nullptr) {
    setObjectName("UserSerialForm");
    setWindowTitle(kSerialCaption);
    // Above the main window, which stays on top of all others.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowStaysOnTopHint);
    setFixedSize(205, 93);
    setFont(PixelFont(kMsSansSerif, 11, true));

    Label1 = new QLabel(kSerialPrompt, this);
    Label1->setObjectName("Label1");
    Label1->setGeometry(8, 8, 189, 13);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setTextFormat(Qt::PlainText);
    SetTextColor(Label1, engine::clNavy);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName("Edit1");
    Edit1->setGeometry(40, 28, 125, 21);
    Edit1->setMaxLength(kMaxLength);
    Edit1->setValidator(new DeviceNumberValidator(Edit1));
    connect(Edit1, &QLineEdit::textChanged, this, [this] { Edit1Change(); });

    Button1 = new QPushButton(kSerialDone, this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(66, 60, 73, 25);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    Button1->setEnabled(false);
    connect(Button1, &QPushButton::clicked, this, [this] { accept(); });

    Edit1->setFocus();
    CentreOnScreen(this);
    TakeKeyboardWhenShown(this);
}

void TUserSerialForm::Edit1Change() {
    Button1->setEnabled(Edit1->text().size() >= 3);
}

void TUserSerialForm::keyPressEvent(QKeyEvent* event) {
    // The dialog has no cancel button: Esc does not close it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace station
