/*
 * Checks the figures and wording behind the room decisions with made-up numbers, without an engine
 * or an archive. The cases sit on the edges: exactly at the reserve, one byte to either side, the
 * fiftieth message and the limits of int64_t.
 */
#include "engine/disk/room.h"

#include <limits>

#include <gtest/gtest.h>

namespace ambervale::engine {
namespace {

TEST(RoomIn, KeepsTheReserveFree) {
  struct Case {
    int64_t free, bytes;
    bool ok;
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  // What is free above the reserve must cover the bytes: 100 above takes 100 but not 101. Under
  // the reserve even 0 bytes are refused, and the cases at max would go wrong if bytes plus
  // reserve overflowed.
  for (auto c : {Case{kReserve + 10, 0, true}, Case{kReserve, 0, true}, Case{kReserve - 1, 0, false},
                 Case{kReserve + 100, 100, true}, Case{kReserve + 100, 101, false}, Case{0, 0, false},
                 Case{-5, 0, false}, Case{max, max, false}, Case{max, max - kReserve, true}}) {
    SCOPED_TRACE(testing::Message() << c.free << " free, " << c.bytes << " wanted");
    auto r = roomIn(Space{c.free, c.free}, c.bytes);
    EXPECT_EQ(r.has_value(), c.ok);
    if (!r) {
      const DiskFull* d = As<DiskFull>(r.error());
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->space.Free, c.free);
    }
  }
}

TEST(RoomIn, DiskFullTextNamesFreeAndReserve) {
  // 1,999,999,999 would read 2.000 GB even with three decimals, the same as the reserve, so the
  // text gives whole bytes.
  auto r = roomIn(Space{kReserve - 1, 0}, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "paused: 1,999,999,999 bytes free on the disk, and ambervale leaves 2,000,000,000 bytes free; free some "
            "space, or move this "
            "account to another disk");
  // Found by its payload through wrapping.
  Error wrapped = Errorf("syncing: {}", r.error());
  EXPECT_NE(As<DiskFull>(wrapped), nullptr);
}

TEST(ForecastNote, WarnsOnlyWhenTheDownloadCrossesTheReserve) {
  const int64_t need = 1000 * kDefaultMessageSize;
  // 1000 × 76,800 is 76,800,000 bytes, more than the 70,000,000 above the reserve.
  EXPECT_EQ(forecastNote(need, kReserve + 70'000'000),
            "About 76.8 MB still to download, and 2.1 GB free: the sync will stop with 2.0 GB left on the disk. "
            "Free some space, or move this account to a bigger disk.");
  // 3,221,225,472 bytes free leave over 1.2 GB above the reserve, so there is no note.
  EXPECT_EQ(forecastNote(need, 3 * (int64_t{1} << 30)), "");
  // Below the reserve nothing fits, and nothing wraps around.
  EXPECT_NE(forecastNote(1, 1000), "");
  // With nothing to download there is no note, even below the reserve.
  EXPECT_EQ(forecastNote(0, 1000), "");
}

TEST(AverageSize, GuessesUntilFiftyMessages) {
  struct Case {
    int64_t messages, bytes, want;
  };
  // 49 large messages still give the default; 50 give 5,000,000 / 50 = 100,000. 100 / 51 is cut to
  // 1.
  for (auto c : {Case{0, 0, 76800}, Case{49, 49 * 1000000, 76800}, Case{50, 5000000, 100000},
                 Case{51, 100, 1}}) {
    SCOPED_TRACE(c.messages);
    archive::Counts counts;
    counts.Messages = c.messages;
    counts.Bytes = c.bytes;
    EXPECT_EQ(averageOf(counts), c.want);
  }
  EXPECT_EQ(averageOf(Result<archive::Counts>(std::unexpected(Error("closed")))), 76800);
  // A guess given (the survey's average) stands in for the default, and gives way at 50 messages.
  archive::Counts few, enough;
  few.Messages = 49;
  few.Bytes = 49 * 1000000;
  enough.Messages = 50;
  enough.Bytes = 5000000;
  EXPECT_EQ(averageOf(few, 38313), 38313);
  EXPECT_EQ(averageOf(enough, 38313), 100000);
  EXPECT_EQ(averageOf(Result<archive::Counts>(std::unexpected(Error("closed"))), 38313), 38313);
}

TEST(MulClamped, SaturatesInsteadOfWrapping) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(mulClamped(1000, 76800), 76800000);
  EXPECT_EQ(mulClamped(max / 2, 3), max);
  EXPECT_EQ(mulClamped(-3, 5), 0);
}

// -1 means unknown, which 0 would not say.
TEST(PurgeableFree, IsUnknownHere) { EXPECT_EQ(purgeableFree("/"), -1); }

}  // namespace
}  // namespace ambervale::engine
