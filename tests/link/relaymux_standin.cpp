// Stand-in for the switch-board library: appends each call it receives, and its
// loading and unloading, to the file named by RELAYMUX_TRACE.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
void Record(const char* line) {
    const char* trace = std::getenv("RELAYMUX_TRACE");
    if (!trace) return;
    if (FILE* f = std::fopen(trace, "a")) {
        std::fputs(line, f);
        std::fclose(f);
    }
}

__attribute__((constructor)) void Loaded() {
    Record("loaded\n");
}
__attribute__((destructor)) void Unloaded() {
    Record("unloaded\n");
}
}  // namespace

extern "C" {

__attribute__((visibility("default"))) int SetLPTnumber(std::int32_t number) {
    char line[48];
    std::snprintf(line, sizeof line, "SetLPTnumber %d\n", static_cast<int>(number));
    Record(line);
    return 0;
}

#ifndef RELAYMUX_WITHOUT_WATCHSWITCH
__attribute__((visibility("default"))) int WatchSwitch() {
    Record("WatchSwitch\n");
    return 0;
}
#endif
}
