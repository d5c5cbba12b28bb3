// The small tree that the fault-injection loops scan (the system-call
// loop and the allocation loop): every kind of entry a scan meets.
#pragma once

#include <string>

#include "testutil.h"

// The tree of the loops. hwmon0 and hwmon1 are symbolic links to the device
// directories; hwmon2 is a dangling one. chip0 has one labelled channel
// with four matches (each reads name and label again), a max larger than
// the stack buffer (a status query of the open file), no crit (a query
// that finds nothing) and a FIFO as alarm; chip1 has an unlabelled channel
// and a channel whose only file, crit, is a symbolic link (opened by its
// whole path after the relative open refuses the link).
struct FaultTree {
  FaultTree() {
    tree.Symlink("class/hwmon/hwmon0", "../../devices/chip0");
    tree.Symlink("class/hwmon/hwmon1", "../../devices/chip1");
    tree.Symlink("class/hwmon/hwmon2", "../../devices/gone");
    tree.File("devices/chip0/name", "coretemp\n");
    tree.File("devices/chip0/temp1_label", "Core 0\n");
    tree.File("devices/chip0/temp1_input", "45000\n");
    tree.File("devices/chip0/temp1_max", std::string(9000, ' ') + "80000\n");
    tree.Fifo("devices/chip0/temp1_alarm");
    tree.File("devices/chip1/name", "nvme\n");
    tree.File("devices/chip1/temp1_input", "38850\n");
    tree.Symlink("devices/chip1/temp2_crit", "../chip0/temp1_input");
  }
  std::string base() const { return tree.Path("class/hwmon"); }
  TempTree tree;
};
