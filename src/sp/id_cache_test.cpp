#include "sp/id_cache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace ostrane::sp {
namespace {

using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A cache with the production limits and a clock that moves only when the test says so.
class IdCacheTest : public ::testing::Test {
 protected:
  void advance(nanoseconds d) { now_ += d; }

  MonotonicClock::time_point now_{};  // read by the cache on its own calls only
  idCache cache_{CacheConfig{minutes(15), 1000}, [this] { return now_; }};
};

TEST_F(IdCacheTest, RefusesTheThousandAndFirstEvenWhenExpiredUntilOneIsTaken) {
  for (int i = 0; i < 999; ++i) {
    ASSERT_TRUE(cache_.putState("id-" + std::to_string(i), "s"));
  }
  EXPECT_TRUE(cache_.putState("id-999", "s"));
  EXPECT_FALSE(cache_.putState("id-1000", "s"));

  // Expired entries still count until a sweep removes them.
  advance(minutes(16));
  EXPECT_FALSE(cache_.putState("id-1000", "s"));
  EXPECT_EQ(cache_.getIds().size(), 1000u);

  EXPECT_EQ(cache_.getState("id-500"), std::make_pair(std::string("s"), true));
  EXPECT_TRUE(cache_.putState("id-1000", "s"));
  EXPECT_FALSE(cache_.putState("id-1001", "s"));
}

TEST_F(IdCacheTest, GetStateConsumesOldestMatchFirst) {
  EXPECT_EQ(cache_.getState("id-a"), std::make_pair(std::string(), false));
  EXPECT_THAT(cache_.getIds(), IsEmpty());

  ASSERT_TRUE(cache_.putState("id-a", "older"));
  ASSERT_TRUE(cache_.putState("id-b", ""));
  ASSERT_TRUE(cache_.putState("id-a", "newer"));
  ASSERT_TRUE(cache_.putState("id-c", std::string("bin\0ary\xff", 8)));
  EXPECT_THAT(cache_.getIds(), ElementsAre("id-a", "id-b", "id-a", "id-c"));

  EXPECT_EQ(cache_.getState("id-a"), std::make_pair(std::string("older"), true));
  EXPECT_EQ(cache_.getState("id-a"), std::make_pair(std::string("newer"), true));
  EXPECT_EQ(cache_.getState("id-a"), std::make_pair(std::string(), false));
  // An empty state is found, and told apart from absence only by the flag.
  EXPECT_EQ(cache_.getState("id-b"), std::make_pair(std::string(), true));
  EXPECT_EQ(cache_.getState("id-b"), std::make_pair(std::string(), false));
  // Ids compare by their bytes: a prefix or an embedded NUL does not match.
  EXPECT_EQ(cache_.getState("id-"), std::make_pair(std::string(), false));
  EXPECT_EQ(cache_.getState("id-c"), std::make_pair(std::string("bin\0ary\xff", 8), true));
  EXPECT_THAT(cache_.getIds(), IsEmpty());
}

TEST_F(IdCacheTest, SweepRemovesOnlyEntriesStrictlyPastTheirTime) {
  ASSERT_TRUE(cache_.putState("first", "1"));
  advance(seconds(1));
  ASSERT_TRUE(cache_.putState("second", "2"));

  // Exactly at its time to die the first entry stays.
  advance(minutes(15) - seconds(1));
  cache_.cleanCache();
  EXPECT_THAT(cache_.getIds(), ElementsAre("first", "second"));

  advance(nanoseconds(1));
  cache_.cleanCache();
  EXPECT_THAT(cache_.getIds(), ElementsAre("second"));

  // Fifteen minutes and a second old, not yet swept: still listed and still found.
  advance(seconds(1));
  ASSERT_TRUE(cache_.putState("third", "3"));
  EXPECT_THAT(cache_.getIds(), ElementsAre("second", "third"));
  cache_.cleanCache();
  EXPECT_THAT(cache_.getIds(), ElementsAre("third"));

  ASSERT_TRUE(cache_.putState("fourth", "4"));
  advance(minutes(15) + seconds(1));
  EXPECT_EQ(cache_.getState("fourth"), std::make_pair(std::string("4"), true));
  cache_.cleanCache();
  EXPECT_THAT(cache_.getIds(), IsEmpty());
}

TEST_F(IdCacheTest, ConcurrentLoginsNeverPassTheLimit) {
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t, &stored] {
      for (int i = 0; i < 200; ++i) {
        if (cache_.putState(std::to_string(t) + "-" + std::to_string(i), "s")) {
          ++stored;
        }
        if (i % 50 == 0) {
          cache_.getIds();
          cache_.cleanCache();
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(stored.load(), 1000);
  EXPECT_EQ(cache_.getIds().size(), 1000u);
}

TEST_F(IdCacheTest, CleanerSweepsOncePerTickAndEndsWhenTheTicksEnd) {
  ASSERT_TRUE(cache_.putState("old", "1"));
  advance(minutes(16));

  TickChannel ticks;
  EXPECT_TRUE(ticks.offer());
  // A tick falling due while one is still pending is dropped, not queued.
  EXPECT_FALSE(ticks.offer());
  ticks.close();
  EXPECT_FALSE(ticks.offer());

  cache_.cleanTrigger(ticks);  // returns: one pending tick, then the closed channel
  EXPECT_THAT(cache_.getIds(), IsEmpty());
}

TEST(IdCacheProcessWide, IDsIsOneCacheWithTheBuiltInLimits) {
  idCache& ids = IDs();
  EXPECT_EQ(&ids, &IDs());
  // The limit is DefaultCacheConfig's: a thousand entries fit, the next does not.
  std::vector<std::string> mine;
  for (size_t i = ids.getIds().size(); i < 1000; ++i) {
    mine.push_back("ids-test-" + std::to_string(i));
    ASSERT_TRUE(ids.putState(mine.back(), ""));
  }
  EXPECT_FALSE(ids.putState("ids-test-extra", ""));
  for (const std::string& id : mine) {
    EXPECT_TRUE(ids.getState(id).second);
  }
}

}  // namespace
}  // namespace ostrane::sp
