// The arbiter's rule: transfers nobody plays are held while any playing deck is short of audio
// or waits for bytes, stay held between the marks, and go on once every playing deck is above
// the high mark; a release wakes the transfers that watch it, and a change of a transfer's class
// does too.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/link_arbiter.h"
#include "net/transfer_class.h"

namespace crateway::testing {
namespace {

using net::LinkArbiter;
using net::LinkMarks;
using net::TransferClass;

constexpr LinkMarks kMarks{20, 30};
constexpr double kWaiting = -1;  // in a step: the deck reports that it waits
const double kToTheEnd = std::numeric_limits<double>::infinity();

// One report of one deck, and whether the arbiter holds afterwards.
struct Step {
  int deck;
  double margin;  // seconds, or kWaiting
  bool holding;
};

struct StepsCase {
  const char* name;
  std::vector<Step> steps;
};

class ArbiterSteps : public ::testing::TestWithParam<StepsCase> {};

TEST_P(ArbiterSteps, HoldsAndReleasesByTheMarks) {
  const auto arbiter = std::make_shared<LinkArbiter>(kMarks);
  std::vector<std::unique_ptr<LinkArbiter::Play>> decks;
  for (const Step& step : GetParam().steps) {
    while (static_cast<int>(decks.size()) <= step.deck) {
      decks.push_back(LinkArbiter::play(arbiter));
    }
    if (step.margin == kWaiting) {
      decks[step.deck]->report_waiting();
    } else {
      decks[step.deck]->report_margin(step.margin);
    }
    EXPECT_EQ(arbiter->holding(), step.holding)
        << "after deck " << step.deck << " reported " << step.margin;
  }
}

const StepsCase kSteps[] = {
    {"WaitingDeckHoldsUntilWellAhead",
     {{0, kWaiting, true}, {0, 5, true}, {0, 25, true}, {0, 30, false}}},
    {"BetweenTheMarksNothingChanges",
     {{0, 31, false},
      {0, 25, false},
      {0, 19.9, true},
      {0, 29.9, true},
      {0, 30, false},
      {0, 21, false}}},
    {"AJumpHoldsAgain", {{0, 40, false}, {0, kWaiting, true}, {0, 35, false}}},
    {"EveryDeckMustBeAboveTheHighMark",
     {{0, 40, false}, {1, 10, true}, {0, 60, true}, {1, 30, false}}},
    {"ADeckThatReadsToTheEndIsNeverShort", {{0, kWaiting, true}, {0, kToTheEnd, false}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ArbiterSteps, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LinkArbiter, ADeckThatStopsPlayingHoldsNothing) {
  const auto arbiter = std::make_shared<LinkArbiter>(kMarks);
  auto deck = LinkArbiter::play(arbiter);
  EXPECT_TRUE(arbiter->holding()) << "a deck that starts to play waits for its bytes";
  deck.reset();
  EXPECT_FALSE(arbiter->holding());
}

TEST(LinkArbiter, ReleaseAndAChangeOfClassWakeTheWatchers) {
  const auto arbiter = std::make_shared<LinkArbiter>(kMarks);
  int wakes = 0;
  const LinkArbiter::Watch watch = arbiter->watch([&wakes] { ++wakes; });
  const auto preload = std::make_shared<TransferClass>(arbiter);
  auto deck = LinkArbiter::play(arbiter);
  deck->report_margin(10);
  EXPECT_TRUE(preload->held());
  EXPECT_EQ(wakes, 0) << "holding needs no wake-up: the next piece of body pauses";

  preload->add_player();  // a deck starts to play the preloaded track
  EXPECT_FALSE(preload->held());
  EXPECT_EQ(wakes, 1);
  preload->add_player();  // and a second one
  preload->remove_player();
  EXPECT_EQ(wakes, 1) << "it played throughout: no wake-up";

  preload->remove_player();
  deck->report_margin(35);
  EXPECT_FALSE(preload->held());
  EXPECT_EQ(wakes, 3);
}

}  // namespace
}  // namespace crateway::testing
