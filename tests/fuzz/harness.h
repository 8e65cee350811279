// One fuzzed transfer: the engine on the fake port and the in-memory files,
// run headless, with everything the instrument, the port and the files do
// taken from the scenario; then the rules every transfer keeps, checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/names.h"
#include "tests/fuzz/recorder.h"
#include "tests/fuzz/scenario.h"
#include "transfer/headless_front_end.h"

namespace k4950::fuzz {

inline constexpr const char* kBackupName = "/backup/unit.k4950";
inline constexpr const char* kOtherName = "/backup/unit.txt";  // its extension is replaced
inline constexpr const char* kPartialName = "/backup/unit.k4950.partial";

// What a finished transfer left behind.
struct Outcome {
  TransferEnd run = TransferEnd::Stopped;
  std::optional<TransferEnd> end;
  bool busyAfter = false;
  std::vector<unsigned> messages;    // as the user saw them, in order
  std::vector<std::string> details;  // each message's detail lines, in the same order
  std::vector<std::string> progress;
  std::set<unsigned> timersRunning;
  std::optional<std::string> backup;   // kBackupName afterwards
  std::optional<std::string> other;    // kOtherName afterwards
  std::optional<std::string> partial;  // kPartialName afterwards
  std::vector<std::string> strays;     // any other file there is afterwards
  std::string sent;                    // every byte the PC sent
  bool lineOpen = false;
  int lineOpens = 0;
  int lineCloses = 0;
  int fileOpens = 0;
  int fileCloses = 0;
  std::vector<std::string> openedNames;
};

struct RunResult {
  Outcome outcome;
  std::vector<std::string> broken;  // each broken rule in words; empty when all hold
};

// Runs the transfer the scenario describes and checks it.
RunResult RunScenario(const Scenario& scenario);
std::vector<std::string> RunInput(const std::uint8_t* data, std::size_t size);

using k4950::testing::EndName;

std::vector<std::string> CheckInvariants(const Scenario& scenario, const Outcome& outcome,
                                         const Recorder& record);

}  // namespace k4950::fuzz
