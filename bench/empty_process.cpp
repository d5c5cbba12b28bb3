// Does nothing: its whole-process time is the floor of any program's
// start-up on the machine, against which the tool's start-up is read.
int main() { return 0; }
