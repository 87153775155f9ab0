#pragma once

// The station's settings in the user's registry: the board key, and its subkey
// with the values a station in system mode reads (the switch board's port, the
// station's number, the protocols' folder).
namespace board {

constexpr const char* kBoardKey = "Software\\Trivelt\\Board";
constexpr const char* kSystemSubkey = "Система DORVAN";

}  // namespace board
