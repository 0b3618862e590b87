#pragma once

// The machine's load average, printed beside every figure: a benchmark's times mean something
// only next to how busy the machine was.

#include <fstream>
#include <string>

namespace zul::bench {

// "1.25 1.94 3.64": the load over the last 1, 5 and 15 minutes, as /proc/loadavg gives it.
inline std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace zul::bench
