// The setup's problems as the operator reads them, for a test to compare them whole.
#pragma once

#include <string>
#include <vector>

#include "batch/type_setup.h"

namespace hawklet::testing {

inline std::vector<std::string> Texts(const std::vector<batch::SetupProblem>& problems) {
  std::vector<std::string> texts;
  for (const batch::SetupProblem& problem : problems) texts.push_back(problem.Text());
  return texts;
}

}  // namespace hawklet::testing
