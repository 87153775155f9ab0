#pragma once

#include <filesystem>

#include "engine/tester.h"
#include "platform/folders.h"
#include "platform/regional.h"
#include "platform/registry.h"

namespace records {

// Files every finished test and self-test of the tester: the protocol in its
// folder and, for device tests when the settings ask for workbooks, the day
// record file and the day's workbooks.
class TLogManager {
  public:
    // The program folder decides the operating mode by its marker file, tested
    // anew at every filing.
    TLogManager(engine::TTester& tester, const platform::RegionalSettings& rs,
                std::filesystem::path programFolder = platform::ProgramFolder(),
                platform::Registry registry = platform::Registry());
    virtual ~TLogManager() = default;

    // Files the last finished test or self-test. Always true; every failure is
    // raised as an error.
    bool NewRecToLog();

  private:
    engine::TTester& tester_;
    platform::RegionalSettings rs_;
    std::filesystem::path programFolder_;
    platform::Registry registry_;
};

}  // namespace records
