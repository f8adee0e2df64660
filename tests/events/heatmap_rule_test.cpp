// The heatmap rule of a play record, case by case: which position reports count a step of
// play for which bucket, and when the play timestamp is taken.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "events/play_event_text.h"
#include "events/track_play_event.h"

namespace crateway {
namespace {

constexpr int64_t kFirstReportSeconds = 1798761600;
constexpr int32_t kNoHeatmap = -1;

// Each row gives the reports in the order they are sent, the buckets expected to hold a count, and
// the total of counted steps.
struct HeatmapCase {
  const char* name;
  int32_t length_ms;  // kNoHeatmap: the record never got one
  std::vector<int32_t> reports;
  std::map<int32_t, uint32_t> counters;  // buckets not listed stay 0
  int32_t counted;
};

class HeatmapRule : public ::testing::TestWithParam<HeatmapCase> {};

TEST_P(HeatmapRule, CountsStepsOfPlayAndTakesTheFirstReportsTime) {
  const HeatmapCase& test = GetParam();
  TrackPlayEvent record;
  record.length = test.length_ms;
  if (test.length_ms != kNoHeatmap) {
    ASSERT_TRUE(record.allocate_heatmap());
  }
  // The time moves on by a second with every report, so a later report that overwrote
  // play_timestamp would show up in the check below.
  int64_t now = kFirstReportSeconds;
  for (const int32_t report : test.reports) {
    record.record_position(report, now++);
  }

  EXPECT_EQ(record.counted, test.counted);
  EXPECT_EQ(record.play_timestamp, kFirstReportSeconds);
  // Buckets the case doesn't list must be 0, so a count that lands in the wrong bucket fails as
  // well. For a record without a heatmap this loop must not run at all, since there is no array to
  // index.
  for (int32_t bucket = 0; bucket < record.bucket_count; ++bucket) {
    const auto expected = test.counters.find(bucket);
    EXPECT_EQ(record.heatmap[bucket], expected == test.counters.end() ? 0u : expected->second)
        << "bucket " << bucket;
  }
}

// A bucket is 100 ms wide, and the step is credited to the bucket that was left, not the one
// reached. The expected counts fit a record that begins at bucket 0: in {500, 300} the jump from 0
// to 5 counts nothing, then 5 to 3 credits bucket 5. In {1100, 100} the first report is bucket 11,
// past the last bucket 10, so it is ignored and 100 counts as a step from bucket 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeatmapRule,
    ::testing::Values(
        HeatmapCase{
            "PlayThroughAShortTrack",
            1000,
            {0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000},
            {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}},
            10},
        HeatmapCase{"ReportsWithinOneBucket", 1000, {0, 50, 99}, {}, 0},
        HeatmapCase{"TwoBucketsForwardIsPlay", 1000, {0, 200}, {{0, 1}}, 1},
        HeatmapCase{"ThreeBucketsForwardIsASeek", 1000, {0, 300}, {}, 0},
        HeatmapCase{"JumpFrom1000To5000", 10000, {1000, 5000}, {}, 0},
        HeatmapCase{"StepBackFrom500To300", 1000, {500, 300}, {{5, 1}}, 1},
        HeatmapCase{"ReportBeyondTheHeatmapMovesNothing", 1000, {1100, 100}, {{0, 1}}, 1},
        HeatmapCase{"ReportsWithoutHeatmapOnlyTakeTheTime", kNoHeatmap, {0, 100, 200}, {}, 0}),
    [](const ::testing::TestParamInfo<HeatmapCase>& info) { return info.param.name; });

// 1000 / 100 + 1 gives eleven buckets, because position 1000 itself needs one. The eleven reports
// make ten steps, which is one second of play. The comma and line break in the searched text keep
// a longer number such as 10 from matching.
TEST(HeatmapRule, AThousandMillisecondTrackHasElevenBucketsAndOneSecondOfPlay) {
  TrackPlayEvent record;
  record.length = 1000;
  ASSERT_TRUE(record.allocate_heatmap());
  for (int32_t position = 0; position <= 1000; position += 100) {
    record.record_position(position, kFirstReportSeconds);
  }
  EXPECT_EQ(record.bucket_count, 11);
  EXPECT_NE(play_event_text(record).find("\"play_time_seconds\": 1,\n"), std::string::npos);
}

TEST(HeatmapRule, ANegativeLengthGetsNoHeatmap) {
  TrackPlayEvent record;
  record.length = -1;
  EXPECT_FALSE(record.allocate_heatmap());
  EXPECT_EQ(record.heatmap, nullptr);
}

}  // namespace
}  // namespace crateway
