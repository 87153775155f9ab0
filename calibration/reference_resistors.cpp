/*
 * Wraps the tester link's calls that set the range, the control bits and the reference resistor.
 * controlByte and mask are shared state that each call updates in place, so callers pass the same
 * two variables throughout.
 */
#include "calibration/reference_resistors.h"

#include "link/res_control.h"

namespace calibration {

namespace {

// Flag 0 for bits 2 and 3: the setting the reference resistors need.
constexpr std::int32_t kResistorBits = 0;

}  // namespace

void PrepareForResistors(std::int32_t& controlByte, std::int32_t& mask) {
    controlByte = 15;
    mask = 0;
    std::int32_t flag = 1;
    std::int32_t range = kRange12M;
    ResControl::SetControlBit0(flag, controlByte);
    ResControl::SelectRange(flag, range, mask);
    // The range is selected again after the control unit is switched off.
    ResControl::SwitchControlUnit(false);
    ResControl::SelectRange(flag, range, mask);
    ResControl::SetControlBits23(kResistorBits, controlByte);
}

void SwitchToRange(std::int32_t range, std::int32_t& controlByte, std::int32_t& mask) {
    std::int32_t flag = 1;
    ResControl::SelectRange(flag, range, mask);
    ResControl::SetControlBits23(kResistorBits, controlByte);
}

void SelectReferenceResistor(std::int32_t index, std::int32_t range, std::int32_t& mask) {
    ResControl::SelectResistor(index, range, mask);
}

}  // namespace calibration
