#include "sp/id_cache.h"

#include <thread>

namespace ostrane::sp {

bool TickChannel::offer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || pending_) {
      return false;
    }
    pending_ = true;
  }
  cv_.notify_one();
  return true;
}

bool TickChannel::receive() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return pending_ || closed_; });
  // A tick offered before the close is still delivered.
  if (!pending_) {
    return false;
  }
  pending_ = false;
  return true;
}

void TickChannel::close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

idCache::idCache(const CacheConfig& config, Clock clock)
    : timeToLive_(config.RequestIDTimeToLive),
      maxCacheSize_(config.MaxRequestIDCacheSize),
      clock_(std::move(clock)) {}

bool idCache::putState(std::string id, std::string state) {
  std::lock_guard<std::mutex> lock(lock_);
  if (static_cast<int64_t>(list_.size()) >= maxCacheSize_) {
    return false;
  }
  // Stamped under the lock, so expiry times never decrease from front to back and the sweep may
  // stop at the first live entry.
  list_.push_back(idCacheEntry{std::move(id), std::move(state), clock_() + timeToLive_});
  return true;
}

std::vector<std::string> idCache::getIds() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<std::string> ids;
  ids.reserve(list_.size());
  for (const idCacheEntry& entry : list_) {
    ids.push_back(entry.id);
  }
  return ids;
}

std::pair<std::string, bool> idCache::getState(std::string_view id) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto it = list_.begin(); it != list_.end(); ++it) {
    if (it->id == id) {
      std::string state = std::move(it->state);
      list_.erase(it);
      return {std::move(state), true};
    }
  }
  return {std::string(), false};
}

void idCache::cleanCache() {
  std::lock_guard<std::mutex> lock(lock_);
  const MonotonicClock::time_point now = clock_();
  while (!list_.empty() && list_.front().timeToDie < now) {
    list_.pop_front();
  }
}

void idCache::cleanTrigger(TickChannel& ticks) {
  while (ticks.receive()) {
    cleanCache();
  }
}

namespace {

// Offers a tick every `period` for the life of the process; ticks the cleaner is too busy to take
// are dropped by the channel, and a late wake-up does not cause a burst of catch-up ticks.
[[noreturn]] void runTicker(TickChannel& ticks, MonotonicClock::duration period) {
  MonotonicClock::time_point next = MonotonicClock::now() + period;
  for (;;) {
    std::this_thread::sleep_until(next);
    ticks.offer();
    next += period;
    const MonotonicClock::time_point now = MonotonicClock::now();
    if (next <= now) {
      next = now + period;
    }
  }
}

}  // namespace

idCache& newIdCache() {
  // Never freed: the two threads below use the cache and the channel until the process ends.
  auto* cache = new idCache(DefaultCacheConfig);
  auto* ticks = new TickChannel;
  std::thread([ticks] { runTicker(*ticks, scanInterval); }).detach();
  std::thread([cache, ticks] { cache->cleanTrigger(*ticks); }).detach();
  return *cache;
}

idCache& IDs() {
  static idCache& cache = newIdCache();
  return cache;
}

}  // namespace ostrane::sp
