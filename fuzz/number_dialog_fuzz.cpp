// The station's number dialog: the device number the operator types or pastes
// goes through the dialog's validator. The number later names a protocol folder
// and opens a line of the day record file, so what the dialog lets through must
// hold none of the refused characters.

#include <QApplication>
#include <QString>
#include <QValidator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/fuzz_support.h"
#include "station/user_serial_form.h"

namespace {

station::TUserSerialForm* form = nullptr;

// Written out here rather than taken from the records code, so that a character
// dropped from that list is noticed.
bool Refused(QChar c) {
    if (c.category() == QChar::Other_Control) return true;
    return c.unicode() < 0x80 && std::strchr("\\/:*?\"<>|$", static_cast<char>(c.unicode())) &&
           c.unicode() != 0;
}

bool HoldsRefused(const QString& text) {
    for (const QChar c : text)
        if (Refused(c)) return true;
    return false;
}

// Qt's case conversion keeps an unpaired surrogate on one path and replaces it on
// another; either way it is the same text to the dialog.
QString SurrogatesReplaced(const QString& text) {
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        const bool high = out[i].isHighSurrogate();
        if (high && i + 1 < out.size() && out[i + 1].isLowSurrogate()) {
            ++i;
        } else if (high || out[i].isLowSurrogate()) {
            out[i] = QChar::ReplacementCharacter;
        }
    }
    return out;
}

// The UTF-16 code units, which a conversion to UTF-8 could blur.
std::string Shown(const QString& text) {
    std::string shown;
    for (const QChar c : text) {
        char unit[8];
        std::snprintf(unit, sizeof unit, "%04x ", c.unicode());
        shown += unit;
    }
    return shown;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The dialog is a widget: it needs an application, which needs no display here.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Font fallback warnings for every script the fuzzer types would drown the log.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    new QApplication(*argc, *argv);
    form = new station::TUserSerialForm();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the rest is taken: as UTF-8, or as UTF-16 code
    // units, which lets unpaired surrogates in as a paste could.
    const char* rest = reinterpret_cast<const char*>(data + 1);
    const qsizetype restSize = static_cast<qsizetype>(size - 1);
    QString text;
    if ((data[0] & 1) != 0) {
        std::u16string units(static_cast<std::size_t>(restSize / 2), u'\0');
        std::memcpy(units.data(), rest, units.size() * 2);
        text = QString::fromStdU16String(units);
    } else {
        text = QString::fromUtf8(rest, restSize);
    }

    // The validator alone.
    const QValidator* validator = form->Edit1->validator();
    FUZZ_CHECK(validator != nullptr, "the number field has no validator");
    QString checked = text;
    int position = 0;
    const QValidator::State state = validator->validate(checked, position);
    FUZZ_CHECK(state == QValidator::Acceptable || state == QValidator::Invalid,
               "the validator answered neither yes nor no", Shown(text));
    FUZZ_CHECK(checked == text.toUpper(), "the validator did not show the text in capitals",
               Shown(text));
    FUZZ_CHECK((state == QValidator::Acceptable) == !HoldsRefused(checked),
               "the validator's answer does not follow the refused characters", Shown(text));

    // As typed or pasted into the field: refused text changes nothing.
    form->Edit1->clear();
    FUZZ_CHECK(!form->Button1->isEnabled(), "\"Готово\" is enabled on an empty number");
    form->Edit1->insert(text);
    const QString number = form->Edit1->text();
    FUZZ_CHECK(!HoldsRefused(number), "the number field holds a refused character", Shown(number));
    FUZZ_CHECK(number.size() <= station::TUserSerialForm::kMaxLength,
               "the number field holds more than its maximum", Shown(number));
    FUZZ_CHECK(form->Button1->isEnabled() == (number.size() >= 3),
               "\"Готово\" does not follow the length of the number", Shown(number));
    // The field cuts a longer text to its maximum before the validator sees it.
    const QString taken = text.left(station::TUserSerialForm::kMaxLength).toUpper();
    if (HoldsRefused(taken)) {
        FUZZ_CHECK(number.isEmpty(), "refused text was taken in part", Shown(number));
    } else {
        FUZZ_CHECK(SurrogatesReplaced(number) ==
                       SurrogatesReplaced(taken.left(station::TUserSerialForm::kMaxLength)),
                   "accepted text was not taken in capitals",
                   Shown(number) + " against " + Shown(taken));
    }
    return 0;
}
