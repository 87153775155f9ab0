#pragma once

#include <filesystem>
#include <string>

// Selects the parallel port of the switch board through the outside library, in
// system mode only.
namespace LPTswitch {

// Where the set-up looks: the program's folder (for the stand-alone marker), the
// user's registry file and the switch-board library.
struct SwitchBoardSetup {
    std::filesystem::path programFolder;
    std::filesystem::path registryFile;
    std::string library;

    static SwitchBoardSetup ForThisProgram();
};

constexpr const char* kSwitchBoardLibrary = "libRelaymux.so";
constexpr const char* kLptPortValue = "Info LPT port";

void InitLPTSwitch();
void InitLPTSwitch(const SwitchBoardSetup& setup);

}  // namespace LPTswitch
