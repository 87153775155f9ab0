/*
 * Holds the fixed texts the station window shows: its captions, prompts, verdicts and error
 * messages. It also holds the names of the registry key, section and value that store the last
 * self-test, and the texts of the number dialog.
 */
#pragma once

// The station window's own texts.
namespace station {

inline constexpr char kApplicationTitle[] = "Проверка ALVIR-Н";
inline constexpr char kHelpFile[] = "ALVIR.hlp";
inline constexpr int kHelpContext = 11;
inline constexpr char kDesignCaption[] = "ALVIR-Н";
inline constexpr char kCaptionPrefix[] = "ЛУКАР версия ";

inline constexpr char kWarningText[] =
    "Перед началом проверки не должно быть работающих устройств ALVIR-Н около тестера. "
    "Следите за сообщениями программы и следуйте указаниям программы.";

inline constexpr char kCalibrationErrorCaption[] = "Ошибка";
// The "c" before "помощью" is a Latin letter, as the station has always shown it.
inline constexpr char kCalibrationErrorText[] =
    "Не удалось прочитать файл \"STENDO.INI\". Программа будет закрыта. Сформируйте файл "
    "\"STENDO.INI\" c помощью програмы \"CALWRITE.exe\".";
inline constexpr char kConnectionErrorCaption[] = "Ошибка связи";
inline constexpr char kStandAloneConnectionError[] =
    "ПУЛЬТ-ЛУКАР выключен или не подсоединен к компьютеру";
inline constexpr char kSystemConnectionError[] =
    "Система DORVAN выключена или не подсоединена к компьютеру";

// The "\n\r" pairs are LF CR, which LabelText turns into a single line break when a label shows
// the text.
inline constexpr char kIdlePrompt[] =
    "Для начала проверки нажмите клавишу \"ENTER\".\n\r"
    "Для самотестирования тестера нажмите клавишу \"F10\"";
// A running self-test shows this text; one of the two texts below gives its outcome.
inline constexpr char kSelfTestRunning[] = "Система производит самотестирование.\n\rЖдите...";
inline constexpr char kSelfTestGood[] = "Самотестирование в норме";
inline constexpr char kSelfTestBad[] = "Самотестирование вне нормы";

// The tested unit's verdict; the two texts after it say why a test broke off.
inline constexpr char kUnitGood[] = "ALVIR-Н годен";
inline constexpr char kUnitBad[] = "ALVIR-Н не годен";
inline constexpr char kBrokenByInterference[] = "Прервано по помехе";
inline constexpr char kBrokenByLostContact[] = "Прервано, отсутствие контакта";

// Each supply and battery text has two lines, split by the same LF CR pair.
inline constexpr char kSupplyGood[] = "Питание\n\rв норме";
inline constexpr char kSupplyBad[] = "Питание\n\rвне нормы";
inline constexpr char kBatteryGood[] = "Литиевый элемент\n\rв норме";
inline constexpr char kBatteryLow[] = "Литиевый элемент\n\rразряжен";

// The short verdict for each row of measurements.
inline constexpr char kRowGood[] = "норма";
inline constexpr char kRowBad[] = "не норма";

// Where the date of the last passed self-test is kept.
inline constexpr char kStationKey[] = "Software\\Trivelt\\ЛУКАР";
// The section and value name under the key above; the last text is what stands there when no
// self-test is recorded.
inline constexpr char kStationSection[] = "System";
inline constexpr char kLastSelfTestValue[] = "LastSelfTest";
inline constexpr char kNotTested[] = "Not tested";

// Number dialog.
inline constexpr char kSerialCaption[] = "Серийный номер";
// The prompt above the dialog's entry field and the caption of its button.
inline constexpr char kSerialPrompt[] = "Введите номер носимой части";
inline constexpr char kSerialDone[] = "Готово";

}  // namespace station
