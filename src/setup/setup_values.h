// The setup files' values as the program holds them, and the reads that fill them.
#pragma once

#include <array>
#include <string>

#include "setup/setup_file.h"

namespace hawklet {

// HAWKLET.LST and HAWKLET.DEL hold up to five values; lines past the fifth are never read.
constexpr int kListLength = 5;

// The bytes no name of the setup (an ad entry, the master ad file) may hold: the rename to an
// ad entry refuses them with 64, and hawklet-batch's check names them before any run.
bool IsRefusedInName(unsigned char c);

// HAWKLET.CFG: the archiver's add and delete commands and the master ad file's name.
struct ConfigValues {
  std::string addCommand;
  std::string deleteCommand;
  std::string masterAdFile;

  // The three in the file's order, for code that goes through them in turn.
  std::array<std::string*, 3> InFileOrder() { return {&addCommand, &deleteCommand, &masterAdFile}; }
};

using AdEntries = std::array<std::string, kListLength>;    // HAWKLET.LST
using DeleteNames = std::array<std::string, kListLength>;  // HAWKLET.DEL

// HAWKLET.CFG's three values, each read whatever comes: a file that ends first is 62.
ConfigValues ReadConfigValues(SetupFileReader& file);
// Reads values from file while it has any, into configValues in order: what the file lacks
// keeps the value held (the editor's reading).
void ReadConfigValuesOver(SetupFileReader& file, ConfigValues& configValues);
// Reads a list: its first value whatever comes (62 for an empty file), then more until the end
// or the fifth, into values in order; what the file lacks keeps the value held.
void ReadListOver(SetupFileReader& file, std::array<std::string, kListLength>& values);

}  // namespace hawklet
