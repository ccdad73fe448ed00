// What every Directory must do, as a table of checks run on a fresh, empty
// directory each. Each implementation's test runs every case:
//
//   for (const auto& c : directory_contract_cases()) {
//     SCOPED_TRACE(c.name);
//     auto directory = make_directory();
//     c.check(*directory);
//   }
#pragma once

#include <functional>
#include <vector>

#include "orvane/directory/directory.h"

namespace orvane::testing {

struct DirectoryContractCase {
  const char* name;
  std::function<void(Directory&)> check;
};

const std::vector<DirectoryContractCase>& directory_contract_cases();

}  // namespace orvane::testing
