// Deterministic search answer for the JSON benchmark: the shape of a catalogue search page
// (paging fields, then track objects with artists, key, release, genre and lengths), with
// names, ids and numbers drawn from a fixed-seed generator so every run measures the same
// bytes.
#include "search_answer_generator.h"

#include <cstdint>
#include <iterator>
#include <random>
#include <string>

namespace crateway::bench {
namespace {

// Entries go into the JSON exactly as written here, so none may contain a double quote, a
// backslash or a control character.
const char* const kWords[] = {"Deep",   "Night",   "Drive",     "Echo",   "Velvet", "Sun",
                              "Motion", "Circuit", "Garden",    "Pulse",  "Mirage", "Static",
                              "Bloom",  "Harbour", "Frequency", "Shadow", "Tide",   "Ember"};
const char* const kKeys[] = {"A min", "C maj", "F# min", "Eb maj", "G min", "D maj"};
const char* const kGenres[] = {"Techno (Peak Time / Driving)",
                               "Deep House",
                               "Melodic House & Techno",
                               "Drum & Bass",
                               "Afro House",
                               "Minimal / Deep Tech"};
const char* const kMixes[] = {"Original Mix", "Extended Mix", "Dub", "Remix"};

// Appends JSON text to one string and draws its values from one seeded engine. The text depends on
// the order of the draws as well as on the seed: adding, removing or moving a draw changes what
// follows it.
class AnswerBuilder {
 public:
  explicit AnswerBuilder(uint64_t seed) : random_(seed) {}

  // Moves the text out, so this has to be the last call on a builder.
  std::string take() { return std::move(text_); }

  // Nothing here checks structure; the caller supplies each brace, bracket and comma itself.
  void raw(const std::string& piece) { text_ += piece; }
  void key(const char* name) {
    text_ += '"';
    text_ += name;
    text_ += "\":";
  }
  // The value is quoted but not escaped, so it must already be valid inside a JSON string.
  void string_member(const char* name, const std::string& value) {
    key(name);
    text_ += '"' + value + '"';
  }
  void number_member(const char* name, int64_t value) {
    key(name);
    text_ += std::to_string(value);
  }

  // Both ends are inclusive, and low must not exceed high. The mapping from engine output to range
  // belongs to the standard library, so another implementation may yield other numbers from the
  // same seed.
  int64_t between(int64_t low, int64_t high) {
    return std::uniform_int_distribution<int64_t>(low, high)(random_);
  }
  // Words are drawn independently and may repeat; a count of 0 gives an empty string.
  std::string words(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += (i == 0 ? "" : " ");
      out += kWords[between(0, std::size(kWords) - 1)];
    }
    return out;
  }
  // N is deduced from the array, so the inclusive upper bound stays on the last element when a
  // table grows or shrinks: six keys give indexes 0 to 5.
  template <size_t N>
  const char* pick(const char* const (&choices)[N]) {
    return choices[between(0, N - 1)];
  }

 private:
  std::mt19937_64 random_;
  std::string text_;
};

void add_track(AnswerBuilder& out, int index) {
  // The step of 7919 exceeds the largest random offset of 7000, so ids rise and never collide:
  // track 0 falls in 17000000 to 17007000, track 1 in 17007919 to 17014919.
  const int64_t id = 17000000 + index * 7919 + out.between(0, 7000);
  out.raw("{");
  out.number_member("id", id);
  out.raw(",");
  out.string_member("name", out.words(static_cast<int>(out.between(1, 3))));
  out.raw(",");
  out.string_member("mix_name", out.pick(kMixes));
  out.raw(",");
  out.string_member("slug", "track-" + std::to_string(id));
  out.raw(",\"artists\":[");
  // Drawn once before the loop, so the bound stays fixed while the loop makes draws of its own.
  const int artists = static_cast<int>(out.between(1, 3));
  for (int a = 0; a < artists; ++a) {
    out.raw(a == 0 ? "{" : ",{");
    out.number_member("id", out.between(1000, 999999));
    out.raw(",");
    out.string_member("name", out.words(2));
    out.raw("}");
  }
  out.raw("],");
  out.number_member("bpm", out.between(90, 175));
  out.raw(",\"key\":{");
  out.string_member("name", out.pick(kKeys));
  out.raw(",");
  out.number_member("camelot_number", out.between(1, 12));
  out.raw("},\"release\":{");
  out.number_member("id", out.between(3000000, 4999999));
  out.raw(",");
  out.string_member("name", out.words(2) + " EP");
  out.raw(",\"image\":{");
  out.string_member("uri", "https://127.0.0.1:1/img/" + std::to_string(id) + "/500x500.jpg");
  out.raw("}},\"genre\":{");
  out.number_member("id", out.between(1, 100));
  out.raw(",");
  out.string_member("name", out.pick(kGenres));
  out.raw("},");
  out.number_member("length_ms", out.between(180000, 480000));
  out.raw(",");
  // The range holds only nine-digit numbers, so the value is 11 characters long in every track.
  out.string_member("isrc", "GB" + std::to_string(out.between(100000000, 999999999)));
  out.raw(",");
  // Starting both ranges at 10 gives two digits without padding, and stopping at day 28 keeps the
  // date valid in any month.
  out.string_member("publish_date", "2023-" + std::to_string(out.between(10, 12)) + "-" +
                                        std::to_string(out.between(10, 28)));
  out.raw(",");
  out.string_member("sample_url", "https://127.0.0.1:1/samples/" + std::to_string(id) + ".mp3");
  out.raw(",\"exclusive\":");
  // One of five equally likely values gives true, so about a fifth of the tracks are exclusive.
  out.raw(out.between(0, 4) == 0 ? "true" : "false");
  out.raw(",\"price\":{\"code\":\"USD\",\"value\":");
  // Joined from two integers, for example 1 and 25 to 1.25, which keeps exactly two decimals
  // without floating-point formatting.
  out.raw(std::to_string(out.between(1, 2)) + "." + std::to_string(out.between(10, 99)));
  out.raw("},\"sub_genre\":null}");
}

}  // namespace

// All tracks share one builder, so the first tracks of a longer answer equal those of a shorter
// one. The count of 300 and page "1/3" are constants that agree with 100 tracks a page; other
// values of tracks change only per_page and the results. With 0 the results array is empty.
std::string make_search_answer(int tracks) {
  AnswerBuilder out(0x5EA2C4);
  out.raw("{");
  out.number_member("count", 300);
  out.raw(",");
  out.number_member("per_page", tracks);
  out.raw(",");
  out.string_member("page", "1/3");
  out.raw(",");
  out.string_member("next", "https://127.0.0.1:1/v4/catalog/search/?page=2");
  out.raw(",\"previous\":null,\"results\":[");
  for (int i = 0; i < tracks; ++i) {
    if (i > 0) {
      out.raw(",");
    }
    add_track(out, i);
  }
  out.raw("]}");
  return out.take();
}

}  // namespace crateway::bench
