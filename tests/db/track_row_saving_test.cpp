// Saving a track's row from the service's JSON: the required members, the derived columns,
// insert against update, and the stored JSON without its download location.
#include "db/track_row_saving.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "support/manual_clock.h"

namespace crateway {
namespace {

using testing::LibraryFixture;

// Saves tracks through save_track_details and reads the rows back with SQL. Tests of the required
// members pass whole JSON texts through save_text, while the others use the fixture's save, which
// takes only the extra members and supplies valid required ones. The log capture and database
// belong to the fixture, and the driven clock makes the stored date predictable.
class TrackRowSaving : public LibraryFixture {
 protected:
  // A null text becomes a null JSON pointer, which the save must report as missing members. The
  // callee gets a raw pointer, so track has to stay in scope until the call returns.
  bool save_text(int64_t id, const char* text) {
    JsonPtr track(text == nullptr ? nullptr : json_parse(text));
    return save_track_details(database_, *log_.logger(), details_.details_table(), id, track.get());
  }

  testing::ManualClockScope clock_;
};

TEST_F(TrackRowSaving, MissingRequiredMembersAreLoggedInOrderAndNothingIsWritten) {
  struct Case {
    const char* json;  // null: no JSON at all
    std::vector<std::string> messages;
  };
  // Every missing member is reported, not just the first, in the order length_ms, stream_quality,
  // location. A member of the wrong type counts as missing, as with the length given as a string.
  // An array that merely contains the names has no members, so it logs all three errors.
  const std::vector<Case> cases = {
      {R"({"length_ms":"180000","stream_quality":"hq","location":"https://cdn/7"})",
       {"error Track 7 save error: No 'length_ms'."}},
      {R"({"length_ms":180000})",
       {"error Track 7 save error: No 'stream_quality'.",
        "error Track 7 save error: No 'location'."}},
      {R"({"stream_quality":"hq","location":"https://cdn/7"})",
       {"error Track 7 save error: No 'length_ms'."}},
      {R"(["length_ms","stream_quality","location"])",
       {"error Track 7 save error: No 'length_ms'.",
        "error Track 7 save error: No 'stream_quality'.",
        "error Track 7 save error: No 'location'."}},
      {nullptr,
       {"error Track 7 save error: No 'length_ms'.",
        "error Track 7 save error: No 'stream_quality'.",
        "error Track 7 save error: No 'location'."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json == nullptr ? "null" : c.json);
    EXPECT_FALSE(save_text(7, c.json));
    EXPECT_EQ(log_.take(), c.messages);
    EXPECT_FALSE(database_.row_exists("tracks", 7));
  }
}

TEST_F(TrackRowSaving, ArtistNamesAreJoinedByCommasAndUnnamedArtistsAddNothing) {
  struct Case {
    const char* members;
    const char* artists;
  };
  // The position of the unnamed artist matters: after A it leaves "A,", before B it leaves just
  // "B". An artists member that is not an array reads back as empty text, just like an absent one.
  const std::vector<Case> cases = {
      {R"("artists":[{"name":"A"},{"name":"B"}])", "A,B"},
      {R"("artists":[{"name":"A"},{"id":2}])", "A,"},
      {R"("artists":[{"id":1},{"name":"B"}])", "B"},
      {R"("artists":"A")", ""},
      {"", ""},
  };
  int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    // The id grows with each case, from 101 to 105, so each one inserts a new row and no earlier
    // names can show through.
    ASSERT_TRUE(save(++id, c.members));
    EXPECT_EQ(value_of(fmt::format("SELECT artists FROM tracks WHERE id = {}", id)), c.artists);
  }
}

TEST_F(TrackRowSaving, FirstSaveInsertsTheRowWithoutTheLocation) {
  ASSERT_TRUE(save(7, R"("name":"Song","bpm":124,"key":{"name":"Am"},)"
                      R"("release":{"name":"EP","image":{"uri":"https://img/7"}},)"
                      R"("genre":{"name":"House"},"artists":[{"name":"A"}])"));

  SQLite::Statement row(database_.connection(),
                        "SELECT name,artists,num_plays,length_ms,stream_quality,bpm,notes,key,"
                        "rating,album_artwork,release_name,genre,date_added,location,size "
                        "FROM tracks WHERE id = 7");
  ASSERT_TRUE(row.executeStep());
  std::vector<std::string> columns;
  for (int i = 0; i < row.getColumnCount(); ++i) {
    // Spelling NULL out keeps a column that was never set distinct from one holding empty text.
    columns.push_back(row.getColumn(i).isNull() ? "NULL" : row.getColumn(i).getString());
  }
  EXPECT_EQ(columns,
            (std::vector<std::string>{"Song", "A", "0", "180000", "hq", "124", "NULL", "Am", "NULL",
                                      "https://img/7", "EP", "House",
                                      std::to_string(clock_->wall_seconds()), "NULL", "NULL"}));
  // The location must be absent from the stored JSON as well as from its column, which is NULL
  // above. Finding genre shows that the rest of the JSON was kept.
  JsonPtr stored(json_parse(value_of("SELECT json FROM tracks WHERE id = 7").c_str()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(json_get(stored.get(), "location"), nullptr);
  EXPECT_NE(json_get(stored.get(), "genre"), nullptr);
}

// Members of an unexpected shape count as absent: key and image are plain strings here where
// objects are needed. The exception to NULL is bpm, which is stored as 0. The query wraps each
// column in quote() because joining a bare NULL would turn the whole result into NULL.
TEST_F(TrackRowSaving, AbsentOptionalMembersAreStoredAsNull) {
  ASSERT_TRUE(save(8, R"("key":"Am","release":{"image":"https://img/8"})"));

  EXPECT_EQ(value_of("SELECT quote(name) || quote(bpm) || quote(key) || quote(album_artwork) || "
                     "quote(release_name) || quote(genre) FROM tracks WHERE id = 8"),
            "NULL0NULLNULLNULLNULL");
}

TEST_F(TrackRowSaving, SavingAgainUpdatesTheRowAndKeepsPlaysDateAndSize) {
  ASSERT_TRUE(save(7, R"("name":"First")"));
  const std::string added = value_of("SELECT date_added FROM tracks WHERE id = 7");
  details_.count_play(7);
  details_.count_play(7);
  details_.store_size(7, 5000);
  // An hour passes between the saves, so a date_added rewritten by the update would differ by 3600
  // seconds and fail the comparison.
  clock_->advance(3600 * 1000);

  // The second save also carries a capitalised Location; looking up location in the stored JSON
  // must still find nothing.
  ASSERT_TRUE(save(7, R"("name":"Second","Location":"https://cdn/other")"));

  EXPECT_EQ(value_of("SELECT name || ',' || num_plays || ',' || date_added || ',' || size "
                     "FROM tracks WHERE id = 7"),
            "Second,2," + added + ",5000");
  // A single row proves the second save updated the first instead of adding another.
  EXPECT_EQ(value_of("SELECT count(*) FROM tracks"), "1");
  JsonPtr stored(json_parse(value_of("SELECT json FROM tracks WHERE id = 7").c_str()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(json_get(stored.get(), "location"), nullptr);
}

// The required members are valid here, so the only failure is SQLite's own. It must come back as
// false with one logged message, not as an exception.
TEST_F(TrackRowSaving, DatabaseErrorFailsTheSave) {
  exec("DROP TABLE tracks");

  EXPECT_FALSE(save(7, ""));
  EXPECT_EQ(log_.take(),
            (std::vector<std::string>{"error Track 7 save error: no such table: tracks"}));
}

}  // namespace
}  // namespace crateway
