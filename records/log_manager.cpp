#include "records/log_manager.h"

#include <optional>
#include <string>
#include <utility>

#include "calibration/data_folder.h"
#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "records/day_record.h"
#include "records/device_number.h"
#include "records/protocol.h"
#include "records/system_values.h"

namespace records {

namespace {

// The protocol gathers its lines and is then written whole: a kill or a full
// disk leaves the complete old file or the complete new one, and a protocol
// that could not be written no file at all.
class Protocol {
  public:
    explicit Protocol(std::filesystem::path file) : file_(std::move(file)) {}
    void Line(const std::string& text) {
        bytes_ += platform::Utf8ToCp1251(text);
        bytes_ += "\r\n";
    }
    void Close() { platform::ReplaceFile(file_, bytes_); }

  private:
    std::filesystem::path file_;
    std::string bytes_;
};

}  // namespace

TLogManager::TLogManager(engine::TTester& tester, const platform::RegionalSettings& rs,
                         std::filesystem::path programFolder, platform::Registry registry)
    : tester_(tester),
      rs_(rs),
      programFolder_(std::move(programFolder)),
      registry_(std::move(registry)) {}

bool TLogManager::NewRecToLog() {
    engine::TTestResult Res, LR, HR;
    tester_.GetResultsFromLastTest(Res, LR, HR);
    const bool standAlone = platform::StandaloneMarkerPresent(programFolder_);
    // In stand-alone mode there is no key and nothing is read.
    std::optional<SystemValues> system;
    if (!standAlone) system.emplace(registry_);
    const bool workbooks = tester_.CreateXML != 0;

    std::string root;
    if (standAlone) {
        root = calibration::LocalDataFolder();
    } else {
        root = platform::TranslateWindowsPath(
                   system->Read("Dir Of Protocols", "C:\\DORVAN\\Протоколы\\") + "ALVIR-Н\\")
                   .string();
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec)) std::filesystem::create_directory(root, ec);
    }

    const std::string recordFolder = root;
    std::string workbookFolder = root;
    if (workbooks) platform::AddFolderLevel(workbookFolder, "Отчёты(XML)");

    auto stationNumber = [&] {
        return standAlone ? std::to_string(tester_.TesterNum) : system->StationNumber();
    };
    std::string folder = root;
    platform::AddFolderLevel(folder, "Протоколы испытаний");
    platform::AddFolderLevel(folder, stationNumber());
    if (Res.SelfTest) {
        platform::AddFolderLevel(folder, "Самотестирование");
        platform::AddFolderLevel(folder, tester_.AutoST ? "Автозапуск" : "Ручной запуск");
    } else {
        platform::AddFolderLevel(folder, DeviceNumberFolderLevel(tester_.NCHNum));
    }

    Protocol protocol(folder + ProtocolFileName(platform::TheClock().Now(), rs_));
    protocol.Line("\t\t\tПротокол проверки ALVIR-Н");
    protocol.Line(" ");
    protocol.Line(Res.SelfTest ? "Самотестирование пульта №" + stationNumber()
                               : "Заводской номер ALVIR-Н : " + tester_.NCHNum);
    protocol.Line(ProtocolDateLine(platform::TheClock().Now(), rs_));
    protocol.Line(" ");
    protocol.Line("\t\t\t\tИзмеряемый параметр");
    protocol.Line("Название параметра\tИзмеренное значение\tДопустимые пределы");
    for (const std::string& line : ProtocolValueLines(Res, LR, HR, rs_)) protocol.Line(line);
    protocol.Line(" ");
    protocol.Line(" ");
    for (const std::string& line : ProtocolVerdictLines(Res)) protocol.Line(line);
    if (!standAlone) {
        protocol.Line("Проверку произвел : " + system->Read("Оператор", ""));
        protocol.Line("Проверка произведена : " + system->Read("Организация", ""));
        protocol.Line("ТС ALVIR зав.№ " + system->Read("ТС_Зав.№", "00000000"));
    }
    protocol.Close();

    if (workbooks && !Res.SelfTest)
        DayRecordSteps(Res, tester_.NCHNum, recordFolder, workbookFolder, rs_);
    return true;
}

}  // namespace records
