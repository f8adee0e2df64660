// Playlists and their local copies: answers kept in the user's "pl" folder, served offline,
// and kept current by the worker's upkeep (ticked through the driven clock).
#include <algorithm>
#include <string>
#include <vector>

#include "catalog/playlist_copies.h"
#include "catalog/playlist_dates.h"
#include "catalog/playlists.h"
#include "host_harness/temp_folder.h"
#include "json/json.h"
#include "os/files.h"
#include "support/client_idle.h"
#include "support/file_bytes.h"
#include "support/manual_clock.h"

#include "catalog_fixture.h"

namespace crateway::testing {
namespace {

// Asks for lists and tracks on a logged-in slot and follows what each answer leaves on disk. An
// empty <id>.txt is a placeholder, a playlist still to be fetched; a filled one is its copy, and
// playlists.txt holds the list. tick() lets the worker fetch one placeholder and waits for the
// answer, so progress is counted in ticks. The PlaylistCopies tests call the reconciling functions
// directly on a temporary folder, without a client.
class PlaylistTest : public CatalogTest {
 protected:
  // With the driven clock the worker's time moves only in tick(), so no copy is fetched between
  // two checks.
  PlaylistTest() : CatalogTest(TestClock::driven) {}

  std::string folder() const { return data_.file(std::to_string(user_) + "/pl"); }
  std::string copy_of(int64_t id) const {
    return read_bytes(folder() + "/" + std::to_string(id) + ".txt");
  }
  // True for an empty placeholder as well. Together with copy_of() it tells the three states
  // apart: no file, still to be fetched, and fetched.
  bool has_file(int64_t id) const {
    return os::is_regular_file(folder() + "/" + std::to_string(id) + ".txt");
  }

  // The result is found by its tag, so n must not repeat within a test; a repeated number could
  // bring back the earlier result.
  ResultEvent list_playlists(int n) {
    crateway_get_playlist(kSlot, CRATEWAY_PLAYLIST_LIST, 0, tag(n));
    auto result = result_for(tag(n));
    EXPECT_TRUE(result);
    return result.value_or(ResultEvent{});
  }

  ResultEvent playlist_tracks(int64_t id, int n) {
    crateway_get_playlist(kSlot, CRATEWAY_PLAYLIST_TRACKS, id, tag(n));
    auto result = result_for(tag(n));
    EXPECT_TRUE(result);
    return result.value_or(ResultEvent{});
  }

  // One worker tick, then waits until its requests have been answered.
  void tick() {
    ASSERT_TRUE(clock().advance_in_steps(1000, 1000, 1));
    // Without this wait a copy could still be on its way when the caller counts the files.
    ASSERT_TRUE(wait_until_idle(kSlot)) << "requests still in flight";
  }
};

TEST_F(PlaylistTest, ListAnswerLeavesPlaceholdersThatTheUpkeepFillsOneByOne) {
  const ResultEvent list = list_playlists(1);
  ASSERT_EQ(list.code, CRATEWAY_RESULT_OK);
  const std::vector<int64_t> ids = service().playlist_ids(user_);
  ASSERT_EQ(list.count, static_cast<int32_t>(ids.size()));
  EXPECT_FALSE(read_bytes(folder() + "/playlists.txt").empty());
  for (const int64_t id : ids) {
    EXPECT_TRUE(has_file(id));
    // The list request alone fetches no tracks: every file exists and is empty until the clock
    // moves.
    EXPECT_TRUE(copy_of(id).empty());
  }
  // The count must be exact after each tick: one copy after the first, two after the second. A
  // worker that fetched all at once would fail in the first round.
  for (size_t filled = 1; filled <= ids.size(); ++filled) {
    tick();
    size_t copies = 0;
    for (const int64_t id : ids) {
      copies += !copy_of(id).empty();
    }
    EXPECT_EQ(copies, filled);
  }
}

TEST_F(PlaylistTest, PlaylistThatChangedOnTheServiceIsFetchedAgain) {
  list_playlists(1);
  const std::vector<int64_t> ids = service().playlist_ids(user_);
  // One tick for each playlist fills all placeholders, so the second list starts from complete
  // copies.
  for (size_t i = 0; i < ids.size(); ++i) {
    tick();
  }
  ASSERT_TRUE(service().touch_playlist(user_, ids[0]));
  ASSERT_TRUE(service().remove_playlist(user_, ids[1]));
  // The new list treats the three playlists differently: the changed one is emptied to a
  // placeholder, the removed one loses its file, and the untouched one keeps its copy.
  list_playlists(2);
  EXPECT_TRUE(has_file(ids[0]));
  EXPECT_TRUE(copy_of(ids[0]).empty());
  EXPECT_FALSE(has_file(ids[1]));
  EXPECT_FALSE(copy_of(ids[2]).empty());  // unchanged "updated_on" keeps its copy
  // One tick is enough, as the changed playlist is the only placeholder left.
  tick();
  EXPECT_FALSE(copy_of(ids[0]).empty());
}

TEST_F(PlaylistTest, PlaylistWithoutUpdatedOnIsFetchedOnlyOnRequest) {
  const int64_t id = service().add_playlist(user_, "undated", "");
  list_playlists(1);
  // Without a date the list leaves no placeholder, so the worker has nothing to fetch. Asking for
  // the tracks still writes a copy.
  EXPECT_FALSE(has_file(id));
  const ResultEvent tracks = playlist_tracks(id, 2);
  EXPECT_EQ(tracks.code, CRATEWAY_RESULT_OK);
  EXPECT_TRUE(has_file(id));
}

TEST_F(PlaylistTest, CopiesAreServedWithoutTheService) {
  const int64_t id = service().playlist_ids(user_)[0];
  ASSERT_EQ(playlist_tracks(id, 1).code, CRATEWAY_RESULT_OK);
  const std::string copy = copy_of(id);
  ASSERT_FALSE(copy.empty());

  service().set_refuse_connections(true);
  const ResultEvent offline = playlist_tracks(id, 2);
  EXPECT_EQ(offline.code, CRATEWAY_RESULT_OK);
  // An answer from the copy sends nothing, so it carries no request handle.
  EXPECT_EQ(offline.request, nullptr);
  EXPECT_EQ(offline.body, copy.substr(0, copy.size() - 1));  // the file keeps its zero byte
  EXPECT_GT(offline.count, 0);
  // A copy counts as a single full page: per_page equals the count, and the page is 1 of 1.
  EXPECT_EQ(offline.per_page, offline.count);
  EXPECT_EQ(offline.page, 1);
  EXPECT_EQ(offline.pages, 1);
  service().set_refuse_connections(false);

  log_out(kSlot);
  // The copy is served after the logout too. The id below has no copy, so its request reaches the
  // login check and is refused, this time with a handle.
  EXPECT_EQ(playlist_tracks(id, 3).code, CRATEWAY_RESULT_OK);
  const ResultEvent missing = playlist_tracks(987654, 4);
  EXPECT_EQ(missing.code, CRATEWAY_RESULT_LOGIN_REQUIRED);
  EXPECT_EQ(missing.body, std::string("Login required."));
  EXPECT_NE(missing.request, nullptr);
}

TEST_F(PlaylistTest, NonJsonAnswerWithoutCopyIsReportedAsIs) {
  answer("/my/playlists/424242/tracks/", 200, "not json at all");
  const ResultEvent result = playlist_tracks(424242, 1);
  // A 200 whose body cannot be parsed is given this code, and the host receives the text
  // unchanged.
  EXPECT_EQ(result.code, CRATEWAY_RESULT_OUT_OF_MEMORY);
  EXPECT_EQ(result.body, std::string("not json at all"));
}

TEST_F(PlaylistTest, ListIsRefreshedByTheWorkerEveryMinute) {
  const std::vector<int64_t> ids = service().playlist_ids(user_);
  EXPECT_FALSE(os::is_regular_file(folder() + "/playlists.txt"));
  // Sixty ticks of 1000 each make one minute on the driven clock. The test asks for no list
  // itself, so the file can only come from the worker.
  for (int second = 0; second < 60; ++second) {
    tick();
  }
  EXPECT_TRUE(os::is_regular_file(folder() + "/playlists.txt"));
}

// A list of `count` dated playlists with the ids 1 to count.
std::string dated_playlists(int count) {
  std::string text = "[";
  for (int id = 1; id <= count; ++id) {
    // The comma goes before each entry but the first, and a count of 0 gives "[]".
    text += (id > 1 ? "," : "") + std::string(R"({"id":)") + std::to_string(id) +
            R"(,"name":"crate","updated_on":"2026-11-01T10:00:00"})";
  }
  return text + "]";
}

TEST(PlaylistCopies, AListLongerThanItsPageIsReconciledOnlyForThatPage) {
  harness::TempFolder folder;
  // A copy of a playlist beyond the page, left by an earlier answer, is not kept either.
  write_bytes(folder.file("150.txt"), "[]");
  const JsonPtr long_answer(json_parse(dated_playlists(1000).c_str()));
  ASSERT_NE(long_answer, nullptr);

  // The second round meets the files of the first and must leave the same set: 100 placeholders
  // and the list file, with 101 to 1000 ignored.
  for (int answer = 0; answer < 2; ++answer) {
    reconcile_playlist_list(folder.path(), long_answer.get());
    std::vector<std::string> names = os::list_files(folder.path());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"playlists.txt"};
    for (int id = 1; id <= 100; ++id) {
      expected.push_back(std::to_string(id) + ".txt");
    }
    // Both lists are sorted as text, where "10.txt" comes before "2.txt", so neither the folder's
    // order nor the numbers matter.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "answer " << answer;
  }
}

// The worker sleeps through a minute's refresh unless the list leaves something to fetch.
TEST(PlaylistCopies, AListSaysWhetherItLeftPlaceholdersToFetch) {
  harness::TempFolder folder;
  const auto playlist = [](int id, const char* updated) {
    return std::string(R"({"id":)") + std::to_string(id) + R"(,"name":"crate","updated_on":")" +
           updated + R"("})";
  };
  // Plays the part of the worker: it fills each empty copy, so that the next list finds only the
  // placeholders it made itself.
  const auto fetch_every_placeholder = [&folder] {
    for (const std::string& name : os::list_files(folder.path())) {
      if (name != kPlaylistListFile && read_bytes(folder.file(name)).empty()) {
        write_bytes(folder.file(name), "[]");
      }
    }
  };
  const std::string one = playlist(1, "2026-11-01T10:00:00");
  const std::string two = playlist(2, "2026-11-01T10:00:00");
  // The rows build on one another in the same folder and must stay in this order. The second is
  // false only because the first row's copies were filled in between.
  const struct {
    std::string list;
    bool placeholders;
    const char* what;
  } answers[] = {
      {"[" + one + "," + two + "]", true, "the first list"},
      {"[" + one + "," + two + "]", false, "the same list, its copies fetched"},
      {"[" + one + "," + playlist(2, "2026-12-01T10:00:00") + "]", true, "a playlist changed"},
      {"[" + one + "]", false, "a playlist removed"},
      {"[" + one + "," + playlist(3, "2026-12-01T10:00:00") + "]", true, "a playlist added"},
  };
  for (const auto& answer : answers) {
    const JsonPtr results(json_parse(answer.list.c_str()));
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(reconcile_playlist_list(folder.path(), results.get()), answer.placeholders)
        << answer.what;
    // The returned flag and a search of the folder must agree.
    EXPECT_EQ(first_placeholder(folder.path()).has_value(), answer.placeholders) << answer.what;
    fetch_every_placeholder();
  }
}

TEST(PlaylistDates, DateWithoutTimeCountsAsMidnight) {
  // Both sides use the process's zone, so the comparison holds in whichever zone the test runs.
  EXPECT_EQ(updated_on_seconds("2026-11-01"), updated_on_seconds("2026-11-01T00:00:00"));
  EXPECT_EQ(updated_on_seconds("2026-11-01T00:01:00") - updated_on_seconds("2026-11-01"), 60);
  EXPECT_EQ(updated_on_seconds("yesterday"), -1);
  EXPECT_EQ(updated_on_seconds("2026-11-01Tnoon"), -1);
}

}  // namespace
}  // namespace crateway::testing
