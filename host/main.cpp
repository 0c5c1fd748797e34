// vexKeplow.exe: runs one configured program as a Windows service.
#include "host/service_entry.h"

int main() { host::ProgramEntry(); }
