// Placeholder until this piece is written.
#include "launch/command_line.h"
