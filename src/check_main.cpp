// check_hwmon_temps: every hwmon temperature channel checked against its
// limits, as a plugin for the engines of the Nagios family.

#include "check_command.h"
#include "output.h"
#include "site_policy.h"

int main(int argc, char** argv) { ExitProcess(RunCheckWith(argc, argv, 1, 2, kDefaultPolicyPath)); }
