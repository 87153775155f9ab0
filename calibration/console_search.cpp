/*
 * Sets up the switch board, then has the link search for the tester's port; on failure the
 * operator sees an error and must press Enter.
 */
#include "calibration/console_search.h"

#include "link/lpt_switch.h"
#include "link/res_control.h"

namespace calibration {

bool FindConsole(ConsoleText& console, std::uint8_t& portIndex) {
    LPTswitch::InitLPTSwitch();
    if (ResControl::SearchTesterPort(portIndex)) return true;
    console.WriteLine(" Ошибка команды          1           0");
    console.WriteLine(" Останов по неисправимой ошибке");
    console.WaitForEnter();
    return false;
}

}  // namespace calibration
