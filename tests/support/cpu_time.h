#pragma once

#include <cstdint>
#include <ctime>

namespace testsupport {

// CPU time the process has used: a wait that spins shows up here.
inline std::int64_t ProcessCpuMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

}  // namespace testsupport
