#pragma once

#include <stdexcept>
#include <string>

#include "sim/bench_config.h"

namespace sim {

class ScriptError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Reads a disturbance script: one keyword and its numbers a line, "#" starts a
// comment. Throws ScriptError naming the line on anything it does not know.
//   others <ms>
//   interference <from> [<to>]
//   lost-contact <from> [<to>]
//   no-packet
//   silent-after <frames>
//   double-answer <from> [<to>]
//   not-ready <frame> <ms>
//   status-unanswered <from> [<to>]
Disturbances ParseDisturbances(const std::string& text);

}  // namespace sim
