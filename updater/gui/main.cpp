/*
 * Hands the command line to runUpdater and returns its exit code.
 */
#include "updater/gui/UpdaterProgram.h"

int main(int argc, char* argv[])
{
    return zul::gui::runUpdater(argc, argv);
}
