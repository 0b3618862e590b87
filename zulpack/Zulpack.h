#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/Options.h"

namespace zul::pack {

// Exit statuses of zulpack. A new one is a value here, its row in kExitStatuses
// (zulpack/Usage.h), the command that returns it, and its entry under "Códigos de saída:" in
// docs/man/zulpack.txt.
enum ExitCode : int {
    kOk = 0,
    kBadSignature = 1, // verify: the signature is missing, malformed or made by none of the keys
    kScriptsRefused = 2, // build: a script or a name failed the checks; nothing was written
    kFileError = 3, // a file could not be read or written, a key file or archive is not one
    kUsage = cli::kExitUsage, // unknown command or option, wrong arguments
};

// The maker's tool: keygen, build, verify, list. Arguments without the program name; results
// on `out`, messages and progress on `err`. Returns the exit status.
int runZulpack(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace zul::pack
