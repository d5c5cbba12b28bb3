// hwmon-temps: every hwmon temperature channel as one JSON document.

#include "command.h"
#include "output.h"

int main(int argc, char** argv) { ExitProcess(RunCommand(argc, argv, 1, 2)); }
