/*
 * Runs the calibration write: once the console is found, the operator gives the tester number, the
 * control unit's step and then the six reference resistances in the order of kQuestions. All
 * values go into the calibration file at once, at the end. The COM port number stored is the found
 * port's index plus one. The bench is prepared and the first question's resistor selected; after
 * each answer the next question's range and resistor are switched to, so the resistor the operator
 * measures is the one just asked about.
 */
#include "calibration/calwrite.h"

#include <cstdint>

#include "calibration/calibration_file.h"
#include "calibration/console_search.h"
#include "calibration/data_folder.h"
#include "calibration/reference_resistors.h"

namespace calibration {

namespace {

// One question about a reference resistor, in the order they are asked.
struct ResistorQuestion {
    const char* rangeLine;
    std::int32_t range;
    std::int32_t resistor;
    // Member pointer to the TCalibrationData field where the answer is stored.
    double TCalibrationData::*field;
};

const ResistorQuestion kQuestions[] = {
    {" Диапазон 12 М 10% базовый резистор ", kRange12M, kBaseResistor, &TCalibrationData::R12mMax},
    {" Диапазон 12 М 10% минимальный", kRange12M, kMinimalResistor, &TCalibrationData::R12mMin},
    {" Диапазон 250 K 10% базовый резистор ", kRange250K, kBaseResistor,
     &TCalibrationData::R250kMax},
    {" Диапазон 250 K 10% минимальный", kRange250K, kMinimalResistor, &TCalibrationData::R250kMin},
    {" Диапазон 5 K  12% базовый резистор ", kRange5K, kBaseResistor, &TCalibrationData::R5kMax},
    {" Диапазон 5 K  12% минимальный", kRange5K, kMinimalResistor, &TCalibrationData::R5kMin},
};

}  // namespace

int RunCalwrite(ConsoleText& console, const std::string& fileVersion) {
    const std::string dataFolder = GetDataFolder();
    std::uint8_t portIndex = 0;
    if (!FindConsole(console, portIndex)) return 0;

    console.WriteLine(" ПРОГРАММА ЗАПИСИ ФАЙЛА STENDO.INI ");
    console.WriteLine("         ВЕРСИЯ " + fileVersion + " ");

    TCalibrationData data;
    data.ComPort = portIndex + 1;
    console.WriteLine(" Заводской номер тестера");
    data.TesterNum = console.ReadWholeNumber();
    console.WriteLine(" Шаг квантования контрольн ALVIR-Н");
    data.SRD_ST = console.ReadOperatorValue();

    std::int32_t controlByte = 15;
    std::int32_t mask = 0;
    PrepareForResistors(controlByte, mask);
    SelectReferenceResistor(kQuestions[0].resistor, kQuestions[0].range, mask);

    const std::size_t count = std::size(kQuestions);
    for (std::size_t i = 0; i < count; ++i) {
        console.WriteLine(kQuestions[i].rangeLine);
        console.WriteLine(" Введите измеренное значение в кОм");
        data.*kQuestions[i].field = console.ReadOperatorValue();
        // No switching after the last answer: the bench stays on the last resistor.
        if (i + 1 == count) break;
        const ResistorQuestion& next = kQuestions[i + 1];
        SwitchToRange(next.range, controlByte, mask);
        SelectReferenceResistor(next.resistor, next.range, mask);
    }

    WriteCalibrationFile(dataFolder, data, console.Regional());
    return 0;
}

}  // namespace calibration
