/*
 * Turns the build-supplied ZUL_VERSION macro into a function, so callers need no macro.
 */
#include "common/ProgramFiles.h"

namespace zul::files {

const char* programVersion()
{
    return ZUL_VERSION;
}

} // namespace zul::files
