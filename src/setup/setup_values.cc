/*
 * Fills the program's values from a setup file reader, field by field in file order, either
 * insisting on every field or keeping held values once the file ends.
 */
#include "setup/setup_values.h"

namespace hawklet {

// With a signed char, bytes from 128 up would be negative and fall under 32.
bool IsRefusedInName(unsigned char c) {
  return c < 32 ||
         std::string_view("*?\"+,:;<=>[]|").find(static_cast<char>(c)) != std::string_view::npos;
}

ConfigValues ReadConfigValues(SetupFileReader& file) {
  ConfigValues configValues;
  for (std::string* value : configValues.InFileOrder()) *value = file.ReadField();
  return configValues;
}

void ReadConfigValuesOver(SetupFileReader& file, ConfigValues& configValues) {
  for (std::string* value : configValues.InFileOrder()) {
    if (file.AtEnd()) return;
    *value = file.ReadField();
  }
}

void ReadListOver(SetupFileReader& file, std::array<std::string, kListLength>& values) {
  std::size_t n = 0;
  do {
    values[n] = file.ReadField();
    ++n;
  } while (n < values.size() && !file.AtEnd());
}

}  // namespace hawklet
