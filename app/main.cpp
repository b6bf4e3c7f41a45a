/*
 * Passes the command line to RunProgram; its result becomes the exit code.
 */
#include "app/tq30_main.h"

int main(int argc, char** argv) {
    return RunProgram(argc, argv);
}
