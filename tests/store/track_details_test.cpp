// TrackDetails and the track table chores around it: the locker search with its delivery, the
// play counts and stored sizes, the size back-fill and the ids that file names spell.
#include "store/track_details.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/id_from_stem.h"
#include "db/size_back_fill.h"
#include "support/file_bytes.h"
#include "support/library_fixture.h"

namespace crateway {
namespace {

using testing::LibraryFixture;

// What one call of the result function carried; texts copied, as they live only for the call.
struct Report {
  void* request = nullptr;
  // Not a code that these tests expect (0, 4 or 5), so a Report that no call filled in fails the
  // code checks.
  int32_t code = -100;
  // Kept beside the text because a null body and an empty one both end up as "" in body.
  bool has_body = false;
  std::string body;
  bool has_results = false;
  bool has_next = false;
  bool has_previous = false;
  std::vector<int32_t> paging;  // count, per_page, page, pages
};

// Gets its target vector back through user_value, so the caller must pass a std::vector<Report>*
// and keep it alive until the search has delivered. Of results, next and previous it keeps only
// whether they were null.
void record_report(Client*, void* user_value, void* request, int32_t code, const char* text,
                   const JsonValue* results, const char* next, const char* previous, int32_t count,
                   int32_t per_page, int32_t page, int32_t pages) {
  auto& reports = *static_cast<std::vector<Report>*>(user_value);
  reports.push_back(Report{request,
                           code,
                           text != nullptr,
                           text != nullptr ? text : "",
                           results != nullptr,
                           next != nullptr,
                           previous != nullptr,
                           {count, per_page, page, pages}});
}

// Each test gets a temporary folder and database of its own from the fixture, so rows and dropped
// tables do not carry over to the next test.
class TrackDetailsTest : public LibraryFixture {
 protected:
  // The search's single report; fails the test when there is not exactly one.
  Report search(const std::string& text, bool expected_result) {
    std::vector<Report> reports;
    // The target points at a local vector, and the size check follows the call directly, so the
    // report has to arrive before search_locker returns.
    const ResultTarget target{record_report, nullptr, &reports};
    EXPECT_EQ(details_.search_locker(text, target), expected_result);
    EXPECT_EQ(reports.size(), 1u);
    // A failed EXPECT does not end the function, and front() on an empty vector is undefined,
    // hence the default Report.
    return reports.empty() ? Report{} : reports.front();
  }

  // A set ignores order and hides duplicates; the count in paging is what would reveal a track
  // delivered twice. A body that does not parse gives an empty set, and an entry without an
  // integer track id gives -1.
  std::set<int64_t> track_ids_of(const std::string& body) {
    std::set<int64_t> ids;
    JsonPtr array(json_parse(body.c_str()));
    for (const JsonValue* entry = array ? array->child : nullptr; entry; entry = entry->next) {
      const JsonValue* id = json_get_int(json_get(entry, "track"), "id");
      ids.insert(id != nullptr ? id->value.integer : -1);
    }
    return ids;
  }
};

TEST_F(TrackDetailsTest, LockerSearchMatchesNameOrArtistsWithoutRegardToCase) {
  // For "AB", track 1 matches by name and track 2 by the artist "cab", while track 3 matches by
  // neither. Track 4 would match by both, but its id goes into track_cache and not into
  // track_locker, so it must stay out.
  ASSERT_TRUE(save(1, R"("name":"Abba","artists":[{"name":"X"}])"));
  ASSERT_TRUE(save(2, R"("name":"Song","artists":[{"name":"cab"}])"));
  ASSERT_TRUE(save(3, R"("name":"Other","artists":[{"name":"Zed"}])"));
  ASSERT_TRUE(save(4, R"("name":"Abbey","artists":[{"name":"Cached"}])"));
  exec("INSERT INTO track_locker VALUES (1), (2), (3)");
  exec("INSERT INTO track_cache VALUES (4)");

  const Report matches = search("AB", true);
  EXPECT_EQ(matches.code, 0);
  EXPECT_EQ(matches.request, nullptr);
  EXPECT_TRUE(matches.has_body);
  EXPECT_TRUE(matches.has_results);
  EXPECT_FALSE(matches.has_next);
  EXPECT_FALSE(matches.has_previous);
  // All matches come as one page: count 2, per_page 2, page 1 of 1.
  EXPECT_EQ(matches.paging, (std::vector<int32_t>{2, 2, 1, 1}));
  EXPECT_EQ(track_ids_of(matches.body), (std::set<int64_t>{1, 2}));
  // save() puts a location into every row's JSON, so its absence shows that the search leaves it
  // out of what it delivers.
  EXPECT_EQ(matches.body.find("location"), std::string::npos);

  const Report everything = search("", true);
  // Three and not four: track 4 is still missing, as it is not in the locker.
  EXPECT_EQ(everything.paging, (std::vector<int32_t>{3, 3, 1, 1}));
  EXPECT_EQ(track_ids_of(everything.body), (std::set<int64_t>{1, 2, 3}));

  // Finding nothing is a success with an empty array, and pages stays 1 although count and
  // per_page are 0.
  const Report nothing = search("zz", true);
  EXPECT_EQ(nothing.body, "[]");
  EXPECT_EQ(nothing.paging, (std::vector<int32_t>{0, 0, 1, 1}));
}

TEST_F(TrackDetailsTest, LockerSearchReportsFailuresWithoutBody) {
  struct Case {
    const char* breakage;
    int32_t code;
    std::string message;
  };
  // The breakages add up, as nothing is restored between cases. The dropped table has to come
  // last, because the first case needs track_locker intact to reach the row with the broken JSON.
  const std::vector<Case> cases = {
      {"UPDATE tracks SET json = 'not json'", 4,
       "error Failed to allocate json structure for locker asset."},
      {"DROP TABLE track_locker", 5, "error Failed to search locker: no such table: track_locker."},
  };
  ASSERT_TRUE(save(1, R"("name":"Abba")"));
  exec("INSERT INTO track_locker VALUES (1)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breakage);
    exec(c.breakage);
    const Report failure = search("ab", false);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_FALSE(failure.has_body);
    EXPECT_FALSE(failure.has_results);
    // Four times -1 tells a failure from an empty result, which reports 0, 0, 1, 1.
    EXPECT_EQ(failure.paging, (std::vector<int32_t>{-1, -1, -1, -1}));
    // take() also empties the capture, so the next case sees just its own message.
    EXPECT_EQ(log_.take(), std::vector<std::string>{c.message});
  }
}

TEST_F(TrackDetailsTest, PlayCountsAndSizesChangeOnlyExistingRows) {
  // No row 9 exists yet: counting a play must neither insert one nor log an error, which the last
  // check of this test covers.
  details_.count_play(9);
  EXPECT_EQ(value_of("SELECT count(*) FROM tracks"), "0");

  ASSERT_TRUE(save(9, ""));
  EXPECT_EQ(value_of("SELECT num_plays FROM tracks WHERE id = 9"), "0");
  details_.count_play(9);
  // The largest unsigned 32-bit value; going through a signed 32-bit integer would turn it into
  // -1.
  details_.store_size(9, 4294967295u);
  EXPECT_EQ(value_of("SELECT num_plays || ',' || size FROM tracks WHERE id = 9"), "1,4294967295");
  // Clearing stores NULL and not 0, the state in which a track asset starts as not downloaded.
  details_.clear_size(9);
  EXPECT_EQ(value_of("SELECT size FROM tracks WHERE id = 9"), "NULL");
  EXPECT_TRUE(log_.take().empty());
}

TEST_F(TrackDetailsTest, RowUpdatesLogDatabaseErrors) {
  exec("DROP TABLE tracks");

  details_.count_play(5);
  details_.store_size(5, 10);
  details_.clear_size(5);

  // take() returns the lines in the order of the three calls, and whole lines are compared, down
  // to the final full stop that just the first one has.
  EXPECT_EQ(log_.take(), (std::vector<std::string>{
                             "error Failed to update play count on asset 5: no such table: tracks.",
                             "error Failed to update size for 5: no such table: tracks",
                             "error Failed to update size of 5 to 0: no such table: tracks"}));
}

TEST_F(TrackDetailsTest, SizeBackFillDeletesUnnumberedFilesAndWritesSizes) {
  // Only 123 has a row. The file 456.trk has a number but no row, so it must survive without a row
  // being created for it.
  ASSERT_TRUE(save(123, ""));
  const std::string tracks = details_.tracks_folder();
  testing::write_bytes(tracks + "/abc.trk", "x");
  // The stored size is the file's whole length, here 3 * 1024 = 3072 bytes.
  testing::write_bytes(tracks + "/123.trk", std::string(3072, 'a'));
  testing::write_bytes(tracks + "/456.trk", std::string(1024, 'b'));
  testing::write_bytes(tracks + "/notes.txt", "keep");

  back_fill_sizes(database_.connection(), *log_.logger(), details_.tracks_folder());

  EXPECT_FALSE(os::is_regular_file(tracks + "/abc.trk"));
  EXPECT_TRUE(os::is_regular_file(tracks + "/456.trk"));
  EXPECT_TRUE(os::is_regular_file(tracks + "/notes.txt"));
  EXPECT_EQ(value_of("SELECT size FROM tracks WHERE id = 123"), "3072");
  EXPECT_EQ(value_of("SELECT count(*) FROM tracks"), "1");
  EXPECT_EQ(log_.take(),
            std::vector<std::string>{"error Failed to parse asset id from filename stem abc."});
}

TEST(IdFromStem, ReadsTheLeadingDecimalNumberOfTheStem) {
  struct Case {
    const char* file_name;
    int64_t id;
    const char* logged_stem;  // null when nothing is logged
  };
  // Folders are cut off at either kind of slash, so the 7 in "/data/7/tr/42.trk" is not read.
  // Reading then works like strtoll: leading space and a sign are accepted, and it stops at the
  // first other character, so "12abc" gives 12. A result of 0 is ambiguous: "0.trk" gives it
  // silently, whereas "abc.trk" and 9223372036854775808, one above the int64_t maximum, give it
  // with an error logged.
  const std::vector<Case> cases = {
      {"123.trk", 123, nullptr},
      {"/data/7/tr/42.trk", 42, nullptr},
      {"C:\\data\\tr\\77.trk", 77, nullptr},
      {"12abc.trk", 12, nullptr},
      {" +5.trk", 5, nullptr},
      {"-3.trk", -3, nullptr},
      {"1.2.trk", 1, nullptr},
      {"9223372036854775807.trk", 9223372036854775807, nullptr},
      {"0.trk", 0, nullptr},
      {"88", 88, nullptr},
      {"abc.trk", 0, "abc"},
      {".trk", 0, ""},
      {"9223372036854775808.trk", 0, "9223372036854775808"},
  };
  testing::LogCapture log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_name);
    EXPECT_EQ(id_from_stem(*log.logger(), c.file_name), c.id);
    // Stays empty for a stem that parses, so the comparison below also proves that nothing was
    // logged.
    std::vector<std::string> expected;
    if (c.logged_stem != nullptr) {
      expected.push_back(
          fmt::format("error Failed to parse asset id from filename stem {}.", c.logged_stem));
    }
    EXPECT_EQ(log.take(), expected);
  }
}

}  // namespace
}  // namespace crateway
