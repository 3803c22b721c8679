// The request-ID cache: every authentication request sent and not yet answered, with the opaque
// state Ostrane passed when it started the login.
//
// Entries live for a fixed time (15 minutes) and a cleaner task sweeps the expired ones every 5
// seconds. The cache is bounded (1000 entries): when full, a new login is refused and nothing is
// evicted to make room. Every expiry comparison uses the monotonic clock, so changes of the wall
// clock neither expire entries early nor keep them alive. Memory only: a restart forgets all.
//
// Thread-safe: one lock per cache guards the list; each operation holds it for its whole work and
// never takes another lock under it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sp/config.h"

namespace ostrane::sp {

using MonotonicClock = std::chrono::steady_clock;

// The cleaner's period.
inline constexpr std::chrono::seconds scanInterval{5};

// One outstanding authentication request.
struct idCacheEntry {
  std::string id;
  std::string state;  // may be empty
  MonotonicClock::time_point timeToDie;
};

// A channel of timer ticks that holds at most one pending tick: a tick that falls due while the
// receiver is still busy with the previous one is dropped, not queued.
class TickChannel {
 public:
  // Offers a tick; returns false when one is already pending (the tick is dropped) or the channel
  // is closed.
  bool offer();
  // Waits for a tick and takes it; returns false once the channel is closed and drained.
  bool receive();
  // Wakes every receiver; later receives return false.
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;  // guarded by mu_
  bool closed_ = false;   // guarded by mu_
};

class idCache {
 public:
  using Clock = std::function<MonotonicClock::time_point()>;

  // An empty cache with the limits of `config`, reading time from `clock` (the monotonic clock
  // unless a test supplies its own). No cleaner runs; see newIdCache.
  explicit idCache(const CacheConfig& config = DefaultCacheConfig,
                   Clock clock = &MonotonicClock::now);
  idCache(const idCache&) = delete;
  idCache& operator=(const idCache&) = delete;

  // Stores (id, state) with an expiry of now plus the time to live. Returns false, changing
  // nothing, when the cache already holds its maximum (expired but unswept entries count).
  bool putState(std::string id, std::string state);

  // The id of every entry, oldest first, expired but unswept ones included. A fresh copy.
  std::vector<std::string> getIds() const;

  // Takes out the oldest entry whose id equals `id` byte for byte and returns (its state, true);
  // (empty, false) when none does. Expiry is not checked: an unswept entry is still found.
  std::pair<std::string, bool> getState(std::string_view id);

  // Removes the expired entries at the front: those whose time to die lies strictly before now.
  void cleanCache();

  // The cleaner task's body: one sweep per tick received; returns only when `ticks` is closed.
  void cleanTrigger(TickChannel& ticks);

 private:
  const std::chrono::nanoseconds timeToLive_;
  const int64_t maxCacheSize_;
  const Clock clock_;
  mutable std::mutex lock_;
  std::list<idCacheEntry> list_;  // guarded by lock_; oldest first, timeToDie never decreasing
};

// A new cache with the limits of DefaultCacheConfig whose cleaner runs every scanInterval on a
// thread of its own for the rest of the process. The cache is never freed, because the cleaner
// uses it until the process ends.
idCache& newIdCache();

// The process-wide cache. The first call creates it and starts its cleaner; the process entry
// calls it before reading the command line so the cleaner runs from the start.
idCache& IDs();

}  // namespace ostrane::sp
