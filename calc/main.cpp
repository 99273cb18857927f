// edcalc: the batch step that turns "CALINPT.DAT" into "EDOUT2.DAT".
#include <cstdio>

#include "calc/command_line.h"

int main(int argc, char** argv) { return edcalc::runCommandLine(argc, argv, stdout, stderr); }
