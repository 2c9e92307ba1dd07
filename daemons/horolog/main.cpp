/*
 * Hands the command line to horolog_main and returns its result.
 */
#include "horolog.h"

int main(int argc, char** argv) {
    return horolog::horolog_main(argc, argv);
}
