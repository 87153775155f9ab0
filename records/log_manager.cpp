#include "records/log_manager.h"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "calibration/data_folder.h"
#include "platform/atomic_file.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/folders.h"
#include "records/day_record.h"
#include "records/device_number.h"
#include "records/protocol.h"
#include "records/system_values.h"

namespace records {

namespace {

// The protocol gathers its lines and is then written whole: a kill or a full
// disk leaves the complete old file or the complete new one, and a protocol
// that could not be written no file at all. A protocol folder that could not be
// made gives the reason why it could not (a read-only file system, no
// permission) to the error of the protocol, which cannot be created in it.
class Protocol {
  public:
    Protocol(std::filesystem::path file, int folderError)
        : file_(std::move(file)), folderError_(folderError) {}
    void Line(const std::string& text) {
        bytes_ += platform::Utf8ToCp1251(text);
        bytes_ += "\r\n";
    }
    void Close() {
        try {
            platform::ReplaceFile(file_, bytes_);
        } catch (const platform::InOutError&) {
            if (const int error = platform::FolderErrorOr(file_.parent_path(), folderError_))
                throw platform::FileError("Cannot create", file_.string(), error);
            throw;
        }
    }

  private:
    std::filesystem::path file_;
    int folderError_;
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
    int rootError = 0;
    if (standAlone) {
        root = calibration::LocalDataFolder(rootError);
    } else {
        root = platform::TranslateWindowsPath(
                   system->Read("Dir Of Protocols", "C:\\DORVAN\\Протоколы\\") + "ALVIR-Н\\")
                   .string();
        std::error_code ec;
        if (!std::filesystem::is_directory(root, ec) &&
            !std::filesystem::create_directory(root, ec) && ec)
            rootError = ec.value();
    }

    const std::string recordFolder = root;
    platform::FolderPath workbookFolder(root, rootError);
    if (workbooks) workbookFolder.Add("Отчёты(XML)");

    auto stationNumber = [&] {
        return standAlone ? std::to_string(tester_.TesterNum) : system->StationNumber();
    };
    platform::FolderPath folder(root, rootError);
    folder.Add("Протоколы испытаний");
    folder.Add(stationNumber());
    if (Res.SelfTest) {
        folder.Add("Самотестирование");
        folder.Add(tester_.AutoST ? "Автозапуск" : "Ручной запуск");
    } else {
        folder.Add(DeviceNumberFolderLevel(tester_.NCHNum));
    }

    Protocol protocol(folder.Folder() + ProtocolFileName(platform::TheClock().Now(), rs_),
                      folder.Error());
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
        DayRecordSteps(Res, tester_.NCHNum, recordFolder, workbookFolder.Folder(), rs_, RemoveFile,
                       workbookFolder.Error());
    return true;
}

}  // namespace records
