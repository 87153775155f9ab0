/*
 * Sets up the tester from the calibration file and the settings file, or from built-in values when
 * either is missing, and holds the link's port for the run. TestDevice and SelfTest each form the
 * limits, run the shared measuring sequence inside a BenchGuard scope when the console answers a
 * status request, and then judge LastTestRes against the limits. Log lines go to the log file,
 * status texts and results go out through the optional callbacks, and GetResultsFromLastTest
 * copies the results and limits out.
 */
#include "engine/tester.h"

#include <cmath>

#include "calibration/calibration_file.h"
#include "calibration/data_folder.h"
#include "engine/bench_guard.h"
#include "engine/texts.h"
#include "link/res_control.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/folders.h"
#include "platform/text_file.h"

namespace engine {

namespace {

constexpr const char* kSettingsFileName = "config.ini";
constexpr const char* kLogFileName = "Log.txt";

// The resistances used when there is no calibration file: maximal and minimal
// of 5 K, 250 K and 12 M, in kilo-ohms.
constexpr double kBuiltInResistances[6] = {10.994, 5.423, 600.0, 275.7, 12480.0, 5590.0};
constexpr double kBuiltInSelfTestStep = 0.2;

// Settings when "config.ini" is missing, in line order.
constexpr double kBuiltInSettings[5] = {0.2, 0.12, 3.2, 1.0, 0.0};

const char* const kFailedSelfTestText =
    "ЛУКАР неисправен. Нажмите F10 для повторного самотестирования";

// The self-test judges the steps against the control unit's step plus and minus this.
constexpr long double kSelfTestStepTolerance = 0.04L;

}  // namespace

// Takes the program folder from the platform; the second constructor lets the folder be given.
TTester::TTester(bool& Result, bool& Ini, const platform::RegionalSettings& rs)
    : TTester(Result, Ini, rs, platform::ProgramFolder()) {}

// Result and Ini start false and are set only on success; ComputeRangeConstants can clear Ini
// again after a good calibration read, and a settings error propagates out of the constructor.
TTester::TTester(bool& Result, bool& Ini, const platform::RegionalSettings& rs,
                 const std::filesystem::path& programFolder)
    : rs_(rs) {
    Result = false;
    Ini = false;
    const std::string dataFolder = calibration::GetDataFolder();
    Stendo = platform::StandaloneMarkerPresent(programFolder);

    double resistances[6] = {0, 0, 0, 0, 0, 0};
    ReadCalibration(dataFolder, Ini, resistances);
    ComputeRangeConstants(resistances, Ini);
    ReadSettings(dataFolder);

    // Only a found port is taken and purged; otherwise hCom is not assigned here.
    Result = ResControl::SearchTesterPort();
    if (Result) {
        hCom = ResControl::PortHandle();
        if (hCom != nullptr) hCom->Purge(platform::PurgeAll);
    }
}

TTester::~TTester() {
    LogFile.Close();
    // The port belongs to the link; the tester gives back the one it held.
    if (hCom != nullptr && ResControl::PortHandle() == hCom) ResControl::ResetPort();
}

// Without the file, the six built-in resistances, the built-in step and tester number 0 are used,
// and Ini is false.
void TTester::ReadCalibration(const std::string& dataFolder, bool& Ini, double resistances[6]) {
    const std::filesystem::path file = dataFolder + calibration::kCalibrationFileName;
    if (!platform::FileExists(file)) {
        for (int i = 0; i < 6; ++i) resistances[i] = kBuiltInResistances[i];
        TesterNum = 0;
        SRD_ST = kBuiltInSelfTestStep;
        Ini = false;
        return;
    }
    // Whatever was read before an error stays; nothing built-in is put in.
    calibration::TCalibrationData data;
    try {
        calibration::ReadCalibrationFile(file, rs_, calibration::CalibrationPart::Everything, data);
        Ini = true;
    } catch (const platform::Error&) {
        Ini = false;
    }
    // Taken in the max/min order of 5 K, 250 K and 12 M, which ComputeRangeConstants indexes by
    // pairs.
    const double read[6] = {data.R5kMax,   data.R5kMin,  data.R250kMax,
                            data.R250kMin, data.R12mMax, data.R12mMin};
    for (int i = 0; i < 6; ++i) resistances[i] = read[i];
    SRD_ST = data.SRD_ST;
    TesterNum = data.TesterNum;
}

// Each span is 100 times the natural log of max over min: the built-in 5 K pair 10.994/5.423 gives
// a ratio near 2.027 and a span near 70.7. A zero minimum or a ratio that is not positive and
// finite clears Ini and stops, leaving the later spans as they were.
void TTester::ComputeRangeConstants(const double resistances[6], bool& Ini) {
    double* const spans[3] = {&Amp5K, &Amp250K, &Amp12M};
    for (int range = 0; range < 3; ++range) {
        const double max = resistances[2 * range];
        const double min = resistances[2 * range + 1];
        const long double ratio = static_cast<long double>(max) / min;
        if (min == 0 || !(ratio > 0) || !std::isfinite(ratio)) {
            Ini = false;
            return;
        }
        *spans[range] = static_cast<double>(100 * std::log(ratio));
    }
}

void TTester::ReadSettings(const std::string& dataFolder) {
    double* const fields[5] = {&SRD_T, &DeltaQuantStep, &DeltaDrift, &RequestSerNum, &CreateXML};
    const std::filesystem::path file = dataFolder + kSettingsFileName;
    if (!platform::FileExists(file)) {
        for (int i = 0; i < 5; ++i) *fields[i] = kBuiltInSettings[i];
        return;
    }
    // Errors here are not caught: the station cannot run without its settings.
    calibration::IniFileReader reader(file);
    // Lines are read in the order of the fields above, each converted with the regional settings.
    for (int i = 0; i < 5; ++i) *fields[i] = calibration::IniLineToFloat(reader.ReadLine(), rs_);
}

// Only 0, 1 and 2 are mapped; any other number gives a span of zero.
double TTester::RangeSpan(std::int32_t range) const {
    switch (range) {
        case 0:
            return Amp5K;
        case 1:
            return Amp250K;
        case 2:
            return Amp12M;
        default:
            return 0;
    }
}

void TTester::OpenLog() {
    LogFile.Open(calibration::GetDataFolder() + kLogFileName);
}

void TTester::AddLog(const std::string& text) {
    LogFile.Add(text, platform::TheClock().Now(), rs_);
}

void TTester::CloseLog() noexcept {
    LogFile.Close();
}

void TTester::Status(std::int32_t position, const std::string& text, TColor color) {
    if (OnStatus) OnStatus(position, text, color);
}

void TTester::DisplayRes() {
    if (OnDisplayRes) OnDisplayRes(LastTestRes, LastTestLRN, LastTestHRN);
}

// Stores the verdict in the result before returning it, so the display that follows sees it.
bool TTester::Judge() {
    LastTestRes.UnitOk = WithinLimits(LastTestRes, LastTestLRN, LastTestHRN);
    return LastTestRes.UnitOk;
}

void TTester::BreakTest() {
    NeedBreakTest = true;
}

void TTester::RequestClosing() {
    closing_ = true;
    NeedBreakTest = true;
}

// The status request's answer is ignored, and the control unit is switched off before the norms
// are formed; the guard's scope closes before judging.
bool TTester::TestDevice(const std::string& NC) {
    std::uint8_t answer = 0;
    ResControl::SendCommand(ResControl::CmdReceiverStatus, 0, answer);
    ResControl::SwitchControlUnit(false);
    NCHNum = NC;
    LastTestRes.SelfTest = false;
    GetTestNorms(SRD_T, DeltaQuantStep, DeltaDrift, LastTestLRN, LastTestHRN);
    {
        BenchGuard bench;
        RunIfConsoleAnswers(bench);
    }
    Judge();
    if (OnDisplay) OnDisplay();
    return LastTestRes.UnitOk;
}

bool TTester::SelfTest() {
    LastTestRes.SelfTest = true;
    // Drift limits come from GetTestNorms; the step limits it sets are replaced below.
    GetTestNorms(SRD_ST, DeltaQuantStep, DeltaDrift, LastTestLRN, LastTestHRN);
    {
        BenchGuard bench;
        RunIfConsoleAnswers(bench);
        bench.SwitchOffControlUnit();
    }
    Status(StatusDevice, "", clBlack);
    // Worked out in extended precision with the extended constant, as the limits
    // were always formed, and stored as doubles.
    const double low = static_cast<double>(SRD_ST - kSelfTestStepTolerance);
    const double high = static_cast<double>(SRD_ST + kSelfTestStepTolerance);
    for (const RangeFields& r : kRangeFields) {
        LastTestLRN.*r.step = low;
        LastTestHRN.*r.step = high;
    }
    Judge();
    if (OnDisplay) OnDisplay();
    if (!LastTestRes.UnitOk) Status(StatusInstruction, kFailedSelfTestText, clRed);
    return LastTestRes.UnitOk;
}

// Only an answered status request starts the run; otherwise the result is reset, so Judge fails it
// on its empty fields.
void TTester::RunIfConsoleAnswers(BenchGuard& bench) {
    std::uint8_t answer = 0;
    if (ResControl::SendCommand(ResControl::CmdReceiverStatus, 0, answer)) {
        RunTest(bench);
        return;
    }
    // No run: judge nothing stale. The log is opened so that the window can
    // write its verdict lines, and it tells why nothing was measured.
    InitTestResult(LastTestRes);
    OpenLog();
    AddLog(LastTestRes.SelfTest ? texts::kSelfTestStart : texts::kDeviceTestStart);
    AddLog(texts::kNoConsoleAnswer);
}

void TTester::GetResultsFromLastTest(TTestResult& Results, TTestResult& LRNorms,
                                     TTestResult& HRNorms) const {
    Results = LastTestRes;
    LRNorms = LastTestLRN;
    HRNorms = LastTestHRN;
}

}  // namespace engine
