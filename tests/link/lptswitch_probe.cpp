// Runs the switch-board set-up as a program does, with its own folder, the user's
// registry and the library found by name.
#include <exception>
#include <iostream>

#include "link/lpt_switch.h"

int main() {
    try {
        LPTswitch::InitLPTSwitch();
    } catch (const std::exception& error) {
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
