/*
 * Takes snapshots of the machine's serial ports and either prints one or keeps comparing them.
 * ListPorts() builds a snapshot, which RunPortsCommand() prints as text or through ListingJson().
 * WatchPorts() instead keys each snapshot by device path, lets Changes() compare it with the one
 * before, and sends the lines EventLines() makes to its sink. Events point into those maps, so
 * both maps must stay unchanged until the events are written. PortsMain() parses the command line
 * and chooses between the two ways.
 */
#include "cli/ports_command.h"

#include <getopt.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string_view>

#include "cli/interrupts.h"
#include "cli/json_text.h"
#include "cli/ports_format.h"
#include "cli/usage_text.h"
#include "os/program_text.h"
#ifndef _WIN32
#include "serial/posix_access_advice.h"
#endif

namespace k4950::cli {

namespace {

constexpr int kExitComplete = 0;
constexpr int kExitOutputGone = 1;
constexpr int kExitUsage = 2;

// Why a serial device has no COM name.
constexpr const char* kConsoleReason = "the system console";
constexpr const char* kPlaceholderReason = "no UART behind it";

// Returns the status as well as printing, so that the parser can leave with "return Usage(...)".
int Usage(const std::string& problem) {
  os::Print(stderr, "k4950: %s\nTry 'k4950 --help' for more information.\n", problem.c_str());
  return kExitUsage;
}

std::vector<std::string> PortLines(const PortEntry& entry) {
  std::vector<std::string> lines = {PortLine(entry)};
  for (std::string& detail : DetailLines(entry)) lines.push_back(std::move(detail));
  return lines;
}

std::string ListingJson(const PortListing& listing) {
  std::string json = "{\n  \"schema\": " + std::to_string(kJsonSchema) + ",\n  \"ports\": [";
  // The separator goes before an element and turns into a comma after the first, so no comma
  // trails the last one. An empty list closes on the same line as "[]".
  const char* separator = "\n    ";
  for (const PortEntry& entry : listing.ports) {
    json += separator + PortJson(entry);
    separator = ",\n    ";
  }
  json += listing.ports.empty() ? "]," : "\n  ],";
  json += "\n  \"left_out\": [";
  separator = "\n    ";
  // Consoles and placeholders share one array, so the separator is captured by reference: the
  // first placeholder after a console must get its comma.
  const auto leaveOut = [&](const serial::SerialDevice& device, const char* reason) {
    json += separator;
    // The reason goes in without JsonString(), which holds while callers pass plain constants with
    // no quote or backslash in them.
    json += "{\"device\": " + JsonString(device.path) +
            ", \"description\": " + JsonString(device.description) + ", \"reason\": \"" + reason +
            "\"}";
    separator = ",\n    ";
  };
  for (const serial::SerialDevice& console : listing.consoles) {
    leaveOut(console, kConsoleReason);
  }
  for (const serial::SerialDevice& placeholder : listing.placeholders) {
    leaveOut(placeholder, kPlaceholderReason);
  }
  // The array is empty when both lists are; one of them being empty is not enough.
  json += listing.consoles.empty() && listing.placeholders.empty() ? "]," : "\n  ],";
  json += "\n  \"ignored_links\": [";
  separator = "\n    ";
  for (const auto& [number, link] : listing.ignoredLinks) {
    json += separator;
    json += "{\"name\": " + JsonString(serial::ComEntryText(number)) +
            ", \"target\": " + (link.target.empty() ? "null" : JsonString(link.target)) +
            ", \"reason\": " + JsonString(link.reason) + "}";
    separator = ",\n    ";
  }
  json += listing.ignoredLinks.empty() ? "]" : "\n  ]";
  return json + "\n}\n";
}

// The watch's view of the machine: each device by its path, under the
// first name that designates it.
using PortsByDevice = std::map<std::string, PortEntry>;

// emplace() keeps the entry already there, and the listing runs upwards by number: a device
// reachable as COM2 and COM5 is watched as COM2.
PortsByDevice ByDevice(const PortListing& listing) {
  PortsByDevice ports;
  for (const PortEntry& entry : listing.ports) ports.emplace(entry.resolution.device, entry);
  return ports;
}

// The number is left out on purpose: a device that was merely renumbered must count as the same
// one, or Changes() could not report it as moved. A changed refusal or access note does make it a
// different one.
bool SameDevice(const PortEntry& a, const PortEntry& b) {
  return a.resolution.description == b.resolution.description &&
         a.resolution.details == b.resolution.details && a.refusal == b.refusal &&
         a.noAccess == b.noAccess;
}

struct Event {
  const char* what;  // "present", "added", "removed", "moved"
  const PortEntry* entry;
  // 0 stands for no earlier number, and EventLines() then leaves "was" out.
  int was = 0;  // the number a moved port had
};

std::vector<std::string> EventLines(const Event& event, PortsFormat format) {
  const std::string what = event.what;
  if (format == PortsFormat::Json) {
    std::string line = "{\"schema\": " + std::to_string(kJsonSchema) +
                       ", \"event\": " + JsonString(what) + ", \"port\": " + PortJson(*event.entry);
    if (event.was != 0) line += ", \"was\": " + JsonString(serial::ComEntryText(event.was));
    return {line + "}"};
  }
  std::string head = what;
  // Nine columns hold the longest word, "present", and two blanks, so the port names line up
  // whatever the event.
  head.resize(9, ' ');
  head += PortLine(*event.entry);
  if (event.was != 0) head += "  (was " + serial::ComEntryText(event.was) + ")";
  std::vector<std::string> lines = {head};
  // What the port is, where it is news.
  if (what == "present" || what == "added") {
    // Five blanks and the four that DetailLines() already puts in front make nine, which sets the
    // details under the port's name.
    for (std::string& detail : DetailLines(*event.entry)) lines.push_back("     " + detail);
  }
  return lines;
}

// The ports in the order of their names.
std::vector<const PortEntry*> InOrder(const PortsByDevice& ports) {
  // The map is sorted by path as text, where /dev/ttyUSB10 comes before /dev/ttyUSB2, hence the
  // second sort by number. The pointers lead into the caller's map and end with it.
  std::vector<const PortEntry*> entries;
  for (const auto& [device, entry] : ports) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(),
            [](const PortEntry* a, const PortEntry* b) { return a->number < b->number; });
  return entries;
}

// What changed from `before` to `now`: what went first, then what came or
// moved, each in the order of the names.
std::vector<Event> Changes(const PortsByDevice& before, const PortsByDevice& now) {
  // Removed events point into `before`, the others into `now`. If /dev/ttyUSB1 was COM1 and
  // /dev/ttyUSB0 appears and takes that name, the result is COM1 added, then COM2 moved with `was`
  // 1.
  std::vector<Event> events;
  for (const PortEntry* entry : InOrder(before)) {
    auto still = now.find(entry->resolution.device);
    // A path that now holds a different device passes this test and the matching one in the second
    // loop, so it is reported as removed and then as added.
    if (still == now.end() || !SameDevice(*entry, still->second)) {
      events.push_back({"removed", entry});
    }
  }
  for (const PortEntry* entry : InOrder(now)) {
    auto earlier = before.find(entry->resolution.device);
    if (earlier == before.end() || !SameDevice(earlier->second, *entry)) {
      events.push_back({"added", entry});
    } else if (earlier->second.number != entry->number) {
      events.push_back({"moved", entry, earlier->second.number});
    }
  }
  return events;
}

}  // namespace

AccessCheck SystemAccessCheck() {
  return [](const std::string& device) -> std::optional<AccessFinding> {
#ifdef _WIN32
    (void)device;
    return std::nullopt;
#else
    auto note = serial::AccessDeniedNote(device);
    if (!note) return std::nullopt;
    return AccessFinding{std::move(*note), serial::DescribeAccessDenied(device)};
#endif
  };
}

PortListing ListPorts(const serial::SystemRoots& roots, const AccessCheck& access) {
  PortListing listing;
  const auto devices = serial::DiscoverSerialDevices(roots);
  listing.consoles = serial::DiscoverConsoles(roots);
  listing.placeholders = serial::DiscoverPlaceholders(roots);
  for (int number = serial::kFirstComPort; number <= serial::kLastComPort; ++number) {
    // The link first: a stale one is removed by this look, and the name
    // then resolves as if it had never been.
    serial::ComLink link = serial::InspectComLink(number);
    // An absent link is nothing to report, and a followed one shows up as a port; whatever else
    // the look found is kept with its reason.
    if (link.verdict != serial::LinkVerdict::Absent &&
        link.verdict != serial::LinkVerdict::Followed) {
      listing.ignoredLinks.emplace_back(number, std::move(link));
    }
    auto resolution = serial::ResolveComPort(number, devices);
    if (!resolution) continue;
    PortEntry entry{number, std::move(*resolution), std::nullopt};
    // The checks run from the strongest reason down and stop at the first that applies, so an
    // entry has a refusal or an access note, not both. An empty `access` skips the last check.
    entry.refusal = serial::SystemConsoleRefusal(entry.resolution.device, roots);
    if (!entry.refusal) entry.refusal = serial::PlaceholderRefusal(entry.resolution.device, roots);
    if (!entry.refusal && access) {
      if (auto finding = access(entry.resolution.device)) {
        entry.noAccess = std::move(finding->note);
        entry.accessAdvice = std::move(finding->advice);
      }
    }
    listing.ports.push_back(std::move(entry));
  }
  return listing;
}

int RunPortsCommand(std::ostream& out, std::ostream& err, PortsFormat format,
                    const serial::SystemRoots& roots, const AccessCheck& access) {
  const PortListing listing = ListPorts(roots, access);
  if (format == PortsFormat::Json) {
    out << ListingJson(listing);
  } else {
    for (const PortEntry& entry : listing.ports) {
      for (const std::string& line : PortLines(entry)) out << line << '\n';
    }
    for (const serial::SerialDevice& console : listing.consoles) {
      out << "Left out: " << console.path;
      if (!console.description.empty()) out << "  " << console.description;
      out << "  (" << kConsoleReason << ")\n";
    }
    if (!listing.placeholders.empty()) {
      // On one line: some kernels make 32 of them.
      const char* separator = "Left out: ";
      for (const serial::SerialDevice& placeholder : listing.placeholders) {
        out << separator << placeholder.path;
        separator = ", ";
      }
      out << (listing.placeholders.size() == 1 ? "  (no UART behind it)\n"
                                               : "  (no UART behind them)\n");
    }
    for (const auto& [number, link] : listing.ignoredLinks) {
      out << "Ignored link " << serial::ComEntryText(number);
      if (!link.target.empty()) out << " -> " << link.target;
      out << " (" << link.reason << ")\n";
    }
  }
  // Flushed before the advice is written, so that on a shared terminal the advice follows the
  // listing. It goes to `err` in Json too, which keeps `out` parseable.
  out.flush();
  if (listing.ports.empty()) err << NoPortsAdvice() << std::flush;
  return kExitComplete;
}

int WatchPorts(const LineSink& emit, std::stop_token stop, const WatchOptions& options) {
  // Gives up at the first line the sink refuses, so nothing more is sent to a reader that has
  // gone.
  const auto write = [&](const std::vector<Event>& events) {
    for (const Event& event : events) {
      for (const std::string& line : EventLines(event, options.format)) {
        if (!emit(line)) return false;
      }
    }
    return true;
  };
  PortsByDevice known = ByDevice(ListPorts(options.roots, options.access));
  std::vector<Event> present;
  for (const PortEntry* entry : InOrder(known)) present.push_back({"present", entry});
  if (!write(present)) return kExitOutputGone;

  // Guards no data: the condition variable needs a lock to wait with.
  std::mutex mutex;
  std::condition_variable_any wake;
  for (;;) {
    // Asleep until the next look, or until Stop.
    {
      std::unique_lock lock(mutex);
      // The predicate is always false, so a spurious wake-up does not cut the sleep short; it ends
      // when the interval is over or a stop is requested. A stop that came during the last look
      // ends this wait at once.
      wake.wait_for(lock, stop, options.interval, [] { return false; });
    }
    if (stop.stop_requested()) return kExitComplete;
    PortsByDevice now = ByDevice(ListPorts(options.roots, options.access));
    // The events point into both maps, so they must be written before `known` is replaced below.
    if (!write(Changes(known, now))) return kExitOutputGone;
    known = std::move(now);
  }
}

int PortsMain(int argc, char** argv) {
  // Numbered from 1 and far below the letters, so that the default case can tell an option's own
  // value in optopt from an unknown letter and from 0.
  enum Option { kJson = 1, kWatch, kHelp };
  static const option kOptions[] = {{"json", no_argument, nullptr, kJson},
                                    {"watch", no_argument, nullptr, kWatch},
                                    {"help", no_argument, nullptr, kHelp},
                                    {nullptr, 0, nullptr, 0}};
  WatchOptions watch;
  bool watching = false;
  // Silences getopt's own messages; Usage() words them instead.
  opterr = 0;
  optind = 0;  // a fresh scan, whatever was parsed before
  for (;;) {
    // Noted before the call, which moves optind on, so that an error can quote the word. An optind
    // of 0 asks for a fresh scan, which begins at argv[1].
    const int at = optind == 0 ? 1 : optind;
    // The leading "+" ends the scan at the first word that is no option, so argv is not reordered
    // and `at` stays right.
    const int option = getopt_long(argc, argv, "+h", kOptions, nullptr);
    if (option == -1) break;
    std::string word = at < argc ? argv[at] : "";
    // Cuts "--json=1" down to "--json" for the message.
    word = word.substr(0, word.find('='));
    switch (option) {
      case kJson:
        watch.format = PortsFormat::Json;
        break;
      case kWatch:
        watching = true;
        break;
      case 'h':
      case kHelp:
        os::WriteText(stdout, PortsUsage());
        return kExitComplete;
      default:  // '?'
        // optopt tells three errors apart: "-x" leaves the letter, "--json=1" leaves kJson because
        // a value was given where none belongs, and an unknown long option leaves 0.
        if (optopt > kHelp) {
          return Usage("unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'");
        }
        if (optopt != 0) return Usage(word + " takes no value");
        return Usage("unknown option '" + word + "'");
    }
  }
  if (optind < argc) return Usage("ports takes no arguments");
  if (!watching) return RunPortsCommand(std::cout, std::cerr, watch.format);

  InterruptWatcher interrupts;  // before any other thread starts
  // On stderr, so that stdout carries event lines alone, as a script reading the Json needs.
  std::fputs(
      "Watching serial ports: plug the adapter in or pull it out to see its name "
      "(Ctrl-C ends).\n",
      stderr);
  return WatchPorts(
      [](const std::string& line) {
        // Flushed line by line: a reader on a pipe sees the event at once, and a failed write
        // shows in the stream's state here, which ends the watch.
        std::cout << line << '\n' << std::flush;
        return static_cast<bool>(std::cout);
      },
      interrupts.Token(), watch);
}

}  // namespace k4950::cli
