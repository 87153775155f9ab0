/*
 * Sets up the switch board's parallel port, unless the program folder holds the stand-alone
 * marker. The port name comes from the system subkey of the board key in the given registry file,
 * with LPT1 as the default. The switch-board library is then loaded, given the port number and
 * told to start watching. A library that fails to load or lacks either function is reported on
 * stderr, and set-up stops without throwing.
 */
#include "link/lpt_switch.h"

#include <cstdint>
#include <iostream>

#include "link/board_key.h"
#include "platform/dynamic_library.h"
#include "platform/folders.h"
#include "platform/registry.h"

namespace LPTswitch {

SwitchBoardSetup SwitchBoardSetup::ForThisProgram() {
    return {platform::ProgramFolder(), platform::Registry::DefaultFile(), kSwitchBoardLibrary};
}

void InitLPTSwitch() {
    InitLPTSwitch(SwitchBoardSetup::ForThisProgram());
}

void InitLPTSwitch(const SwitchBoardSetup& setup) {
    if (platform::StandaloneMarkerPresent(setup.programFolder)) return;

    std::string portName = "LPT1";
    const platform::Registry registry(setup.registryFile);
    if (auto key = platform::RegistryKey::Open(registry, board::kBoardKey))
        portName = key->ReadString(board::kSystemSubkey, kLptPortValue, portName);
    // Only "LPT1" gives 1; any other name, such as "LPT3", gives 2.
    const std::int32_t portNumber = portName == "LPT1" ? 1 : 2;

    const platform::DynamicLibrary library(setup.library);
    if (!library.Loaded()) {
        std::cerr << "Relaymux: switch board not set up: " << library.LastError() << '\n';
        return;
    }
    using SetLPTnumberFn = void (*)(std::int32_t);
    using WatchSwitchFn = void (*)();
    auto setLptNumber = reinterpret_cast<SetLPTnumberFn>(library.Symbol("SetLPTnumber"));
    auto watchSwitch = reinterpret_cast<WatchSwitchFn>(library.Symbol("WatchSwitch"));
    if (!setLptNumber || !watchSwitch) {
        std::cerr << "Relaymux: switch board not set up: " << library.LastError() << '\n';
        return;
    }
    // The port is set before WatchSwitch starts.
    setLptNumber(portNumber);
    watchSwitch();
}

}  // namespace LPTswitch
