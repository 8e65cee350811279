// The upload temporary's names: each call of a process gets a name that no
// other call got, from every thread at once, and each has the one form that
// the clean-up of killed uploads looks for.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backup/upload_names.h"

namespace k4950::testing {
namespace {

TEST(UploadTemporaryNames, StayUniqueAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kNamesEach = 25000;
  std::vector<std::vector<std::string>> made(kThreads);
  {
    std::vector<std::thread> threads;
    for (auto& names : made) {
      threads.emplace_back([&names] {
        for (int i = 0; i < kNamesEach; ++i) {
          names.push_back(backup::NewUploadTemporaryName("unit.k4950"));
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  std::set<std::string> all;
  for (const auto& names : made) {
    for (const std::string& name : names) {
      EXPECT_TRUE(backup::IsUploadTemporaryName(name, "unit.k4950")) << name;
      all.insert(name);
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kNamesEach));
}

}  // namespace
}  // namespace k4950::testing
