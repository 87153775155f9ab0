#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace station {

// The dialog that asks the wearable unit's number before a device test.
class TUserSerialForm : public QDialog {
  public:
    TUserSerialForm();

    QLabel* Label1;
    QLineEdit* Edit1;
    QPushButton* Button1;

    // "Готово" is enabled from the third character on.
    void Edit1Change();

    // At most this many characters (UTF-16 code units).
    static constexpr int kMaxLength = 30;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace station
