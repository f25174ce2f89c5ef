#pragma once
// What the script host keeps for a mod's file, whichever of its loads runs
// now: the tallies its bounds count with, its stop history, what its
// handlers spent on the event being delivered and the reloads it asked for.
// The host owns one per file, keyed by the file's normalised path, from the
// file's first load until no record of it is left. A reload renews the mod's
// record and identifier and none of this, so a mod cannot shed a bound by
// reloading itself. (What a mod holds in memory stays with each record: the
// old and the new version of a reloaded mod run side by side for a while,
// and each gives back its own when it goes.)
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnivelle {

// A count over one host call or event and over one second, whether the
// second's line about it was written, and when each began.
struct Tally {
  std::uint64_t of = 0;  // the call or event counted
  std::size_t inIt = 0;
  std::chrono::steady_clock::time_point secondStart{};
  std::size_t inSecond = 0;
  bool reported = false;
  // Starts the counts anew for another call or event, and once a second has
  // passed; true when a new second began.
  bool Advance(std::uint64_t counted, std::chrono::steady_clock::time_point now);
  // What is left before either count reaches its bound.
  std::size_t Room(std::size_t perIt, std::size_t perSecond) const;
  void Add(std::size_t amount) {
    inIt += amount;
    inSecond += amount;
  }
};

struct ModLedger {
  // The file's normalised path: the key the host keeps this under.
  const std::string* file = nullptr;
  // The identifiers of the file's records, loading or loaded, oldest first
  // (keys of the host's map of mods); never empty while the ledger is kept.
  std::vector<const std::string*> records;
  // The newest record's identifier, which lines about the mod name.
  const std::string& Id() const { return *records.back(); }

  // The mod's last ten calls, the newest in the lowest bit: set for each
  // that its instruction budget or time bound stopped.
  std::uint16_t stoppedCalls = 0;
  // What the mod's handlers spent on the event being delivered, and which
  // event that is (see scriptmgr::EventBudget).
  struct Spent {
    std::uint64_t event = 0;
    std::uint64_t instructions = 0;
    std::chrono::nanoseconds time{};
  } spent;
  // What print and error wrote in the running host call and this second,
  // what they left out, and whether a line about that waits to be written.
  struct Output {
    Tally bytes;
    std::size_t leftOutBytes = 0;
    std::size_t leftOutMessages = 0;
    bool waiting = false;
  } output;
  // What the mod wrote of all mods' room in the event and the second that
  // the host counts that room by.
  struct Share {
    std::uint64_t event = 0;
    std::size_t inEvent = 0;
    std::uint64_t second = 0;
    std::size_t inSecond = 0;
    void Advance(std::uint64_t nowEvent, std::uint64_t nowSecond) {
      if (event != nowEvent) {
        event = nowEvent;
        inEvent = 0;
      }
      if (second != nowSecond) {
        second = nowSecond;
        inSecond = 0;
      }
    }
    void Add(std::size_t amount) {
      inEvent += amount;
      inSecond += amount;
    }
  } share;
  // What the mod sent to the players for the running event and this second,
  // by kind (scriptmgr::PlayerAction).
  Tally sent[2];
  // What the mod added to the running match, numbered by whoever counts
  // matches.
  struct Additions {
    std::uint64_t match = 0;
    std::uint32_t added = 0;
    bool reported = false;
  } additions;
  // When the last reload the mod asked for ran, whether it asks for the one
  // now waiting, and whether a refusal since was reported.
  struct Reloads {
    bool ran = false;
    std::chrono::steady_clock::time_point at{};
    bool asking = false;
    bool refusalReported = false;
  } reloads;
};

}  // namespace tarnivelle
