/*
 * Hands the process to the window application's start-up, which never returns.
 */
#include "desktop/run.h"

int main(int argc, char** argv) { collector::desktop::run(argc, argv); }
