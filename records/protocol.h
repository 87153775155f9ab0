#pragma once

#include <string>
#include <vector>

#include "engine/test_result.h"
#include "platform/clock.h"
#include "platform/regional.h"

namespace records {

// "dd.mm.yy hh.nn.pcl": the protocol's file name at the given time.
std::string ProtocolFileName(const platform::LocalDateTime& now,
                             const platform::RegionalSettings& rs);

// Line 4: "Дата проверки : dd.mm.yy hh:nn" with the regional time separator.
std::string ProtocolDateLine(const platform::LocalDateTime& now,
                             const platform::RegionalSettings& rs);

// The value lines of every measured value, with its limits, in protocol order.
std::vector<std::string> ProtocolValueLines(const engine::TTestResult& Res,
                                            const engine::TTestResult& LR,
                                            const engine::TTestResult& HR,
                                            const platform::RegionalSettings& rs);

// The conclusion line, the break line when the test was broken off, and the
// blank line after them.
std::vector<std::string> ProtocolVerdictLines(const engine::TTestResult& Res);

}  // namespace records
