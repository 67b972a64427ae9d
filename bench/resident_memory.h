#pragma once
// Resident memory of the benchmark process, read from /proc/self/status.
#include <malloc.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace orv::bench {

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"), or -1; this process's
// by default.
inline long statusKiB(const char* field, const std::string& pid = "self")
{
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return -1;
}

// Freed memory goes back first and the peak restarts at what is resident now,
// which is returned; "VmHWM" afterwards minus this is what a step added.
inline long startMeasure()
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKiB("VmRSS");
}

} // namespace orv::bench
