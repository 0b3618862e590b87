#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "zulpack/Zulpack.h"

namespace zul::test {

// What one zulpack command line gave: its exit status and what it wrote to each stream.
struct ZulpackResult {
    int status;
    std::string out;
    std::string err;
};

// zulpack as its main() runs it, in this process.
inline ZulpackResult zulpack(const std::vector<std::string>& args)
{
    std::ostringstream out;
    std::ostringstream err;
    const int status = zul::pack::runZulpack(args, out, err);
    return { status, out.str(), err.str() };
}

} // namespace zul::test
