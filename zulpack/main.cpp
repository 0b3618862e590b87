#include <iostream>

#include "common/Platform.h"
#include "zulpack/Zulpack.h"

int main(int argc, char* argv[])
{
    return zul::pack::runZulpack(zul::platform::programArguments(argc, argv), std::cout, std::cerr);
}
