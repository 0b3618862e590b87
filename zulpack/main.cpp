/*
 * Passes the arguments after argv[0] to runZulpack, whose result becomes the process exit status.
 */
#include <iostream>

#include "zulpack/Zulpack.h"

int main(int argc, char* argv[])
{
    return zul::pack::runZulpack(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
