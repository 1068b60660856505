// What one run shares between its roads: the console, the trap, the tables, the generator.
#pragma once

#include "console/console.h"
#include "driver/trap.h"
#include "process/random.h"
#include "setup/tables.h"

namespace hawklet {

struct RunContext {
  Console& console;
  ErrorTrap& trap;
  SetupTables& tables;
  RandomGenerator& random;
};

}  // namespace hawklet
