#pragma once

#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/bench_config.h"

namespace sim {

// What benchsim serves where.
struct ServeOptions {
    std::string comDir;  // default: $TRIVELT_COM_DIR
    int port = 1;
    std::string traceFile;
};

struct BenchArguments {
    ServeOptions serve;
    BenchConfig config;
    // Instead of serving: write the station's "STENDO.INI" for this bench here.
    std::string calibrationFile;
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// benchsim's command line. Throws UsageError on anything it cannot take (also a
// script that does not read or parse); none after the help was written to out.
std::optional<BenchArguments> ParseBenchArguments(const std::vector<std::string>& args,
                                                  std::ostream& out);

}  // namespace sim
