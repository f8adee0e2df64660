// The judge of answer heads as a table: what each answer to the first request or to a range
// request may give, and the If-Range that a version sends.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/answer_judge.h"
#include "download/track_version.h"

namespace crateway::testing {
namespace {

// Length of the stored version; the totals in the Content-Range values of the table are measured
// against it.
constexpr uint64_t kLength = 100000;

struct RangeCase {
  // Serves as the test's name as well, so it has to be unique and made of letters, digits and
  // underscores.
  const char* name;
  int32_t status;
  NameValueList headers;
  // The body length that the answer announces, which may disagree with its Content-Range.
  int64_t announced;
  Verdict verdict;
  // One past the last byte to take. Compared only when the verdict is part, so other cases leave
  // it at 0.
  uint64_t end = 0;  // of a part
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const RangeCase& test, std::ostream* out) {
  *out << test.name;
}

class RangeAnswer : public ::testing::TestWithParam<RangeCase> {};

// The stored version: ETag "a", 100000 bytes; the request asks for [10240, 50176).
TEST_P(RangeAnswer, GetsItsVerdict) {
  TrackVersion version;
  // The quotes belong to the ETag's value, so the headers in the table carry them too.
  version.take(kLength, Validators{"\"a\"", "Wed, 30 Dec 2026 10:00:00 GMT"});
  const RangeCase& test = GetParam();
  const Judgement judgement = judge_range_answer(
      AnswerHead{test.status, test.headers, test.announced}, 10240, 50176, version);
  EXPECT_EQ(judgement.verdict, test.verdict);
  // The other verdicts give no range to take, so first and end are checked for a part alone.
  if (test.verdict == Verdict::part) {
    EXPECT_EQ(judgement.first, 10240u);
    EXPECT_EQ(judgement.end, test.end);
  }
}

// Content-Range names its last byte inclusively and end is exclusive: bytes 10240-50175 give end
// 50176 and 39936 bytes. A shorter range ending at 20479 gives 20480 although 39936 bytes are
// announced, and one running to 99999 is held to the 50176 asked for. A part without validators
// passes if its total is 100000; a total of 100001 is refused, but 1000000000 is too_long, so the
// size limit counts before the mismatch. A whole answer without validators is judged by its
// length.
INSTANTIATE_TEST_SUITE_P(
    Answers, RangeAnswer,
    ::testing::Values(
        RangeCase{"PartAsAsked",
                  206,
                  {{"ETag", "\"a\""}, {"Content-Range", "bytes 10240-50175/100000"}},
                  39936,
                  Verdict::part,
                  50176},
        // Bytes past the last one of its Content-Range are not the track's.
        RangeCase{"ShorterPartEndsAtItsContentRange",
                  206,
                  {{"Content-Range", "bytes 10240-20479/100000"}},
                  39936,
                  Verdict::part,
                  20480},
        RangeCase{"LongerPartEndsWhereItWasAskedTo",
                  206,
                  {{"Content-Range", "bytes 10240-99999/100000"}},
                  89760,
                  Verdict::part,
                  50176},
        RangeCase{"PartElsewhere",
                  206,
                  {{"Content-Range", "bytes 0-39935/100000"}},
                  39936,
                  Verdict::refused},
        RangeCase{"PartOfATrackOfAnotherLength",
                  206,
                  {{"Content-Range", "bytes 10240-50175/100001"}},
                  39936,
                  Verdict::refused},
        RangeCase{"PartWithoutContentRange", 206, {}, 39936, Verdict::refused},
        RangeCase{"PartOfAnotherVersion",
                  206,
                  {{"ETag", "\"b\""}, {"Content-Range", "bytes 10240-50175/100000"}},
                  39936,
                  Verdict::changed},
        RangeCase{"PartOfAnotherDate",
                  206,
                  {{"Last-Modified", "Thu, 31 Dec 2026 10:00:00 GMT"},
                   {"Content-Range", "bytes 10240-50175/100000"}},
                  39936,
                  Verdict::changed},
        RangeCase{"EncodedPart",
                  206,
                  {{"Content-Encoding", "gzip"}, {"Content-Range", "bytes 10240-50175/100000"}},
                  39936,
                  Verdict::refused},
        RangeCase{"IdentityEncodedPart",
                  206,
                  {{"Content-Encoding", "identity"}, {"Content-Range", "bytes 10240-50175/100000"}},
                  39936,
                  Verdict::part,
                  50176},
        RangeCase{"MultipartBody",
                  206,
                  {{"Content-Type", "multipart/byteranges; boundary=x"}},
                  39936,
                  Verdict::refused},
        RangeCase{"PartOfATrackTooLongToTake",
                  206,
                  {{"Content-Range", "bytes 10240-50175/1000000000"}},
                  39936,
                  Verdict::too_long},
        RangeCase{"WholeSameVersion", 200, {{"ETag", "\"a\""}}, 100000, Verdict::same},
        RangeCase{"WholeWithoutValidatorOfTheSameLength", 200, {}, 100000, Verdict::same},
        RangeCase{"WholeNewVersion", 200, {{"ETag", "\"b\""}}, 100000, Verdict::changed},
        RangeCase{
            "WholeNewVersionOfAnotherLength", 200, {{"ETag", "\"b\""}}, 90000, Verdict::changed},
        // One validator cannot name two lengths.
        RangeCase{
            "WholeSameValidatorOtherLength", 200, {{"ETag", "\"a\""}}, 90000, Verdict::refused},
        RangeCase{"WholeEncoded", 200, {{"Content-Encoding", "br"}}, 100000, Verdict::refused},
        RangeCase{"WholeTooLong", 200, {{"ETag", "\"b\""}}, 1000000000, Verdict::too_long},
        RangeCase{"OtherSuccess", 204, {}, 0, Verdict::refused}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstAnswer, IsTheWholeTrackOfItsVersionUnlessItCannotBeStored) {
  const NameValueList plain = {{"ETag", "\"a\""}};
  const Judgement whole = judge_first_answer(AnswerHead{200, plain, 5000});
  // There is no stored version to compare with, so a usable first answer is always a changed one.
  EXPECT_EQ(whole.verdict, Verdict::changed);
  EXPECT_EQ(whole.length, 5000u);
  EXPECT_EQ(whole.validators.etag, "\"a\"");
  EXPECT_EQ(judge_first_answer(AnswerHead{200, plain, 0}).length, 0u) << "no length told";
  // One byte more than 100 MiB (104857600).
  EXPECT_EQ(judge_first_answer(AnswerHead{200, plain, 104857601}).verdict, Verdict::too_long);
  // The first request asks for no range, so a partial answer does not fit it, whatever its headers
  // say.
  EXPECT_EQ(judge_first_answer(AnswerHead{206, plain, 5000}).verdict, Verdict::refused);
  const NameValueList gzip = {{"Content-Encoding", "gzip"}};
  EXPECT_EQ(judge_first_answer(AnswerHead{200, gzip, 5000}).verdict, Verdict::refused);
}

// If-Range needs a validator that promises identical bytes. A weak ETag does not, and joining new
// bytes to stored ones on its word could mix two versions.
TEST(TrackVersionIfRange, NamesAStrongETagElseTheDateNeverAWeakETag) {
  TrackVersion version;
  version.take(kLength, Validators{"\"a\"", "date"});
  EXPECT_EQ(version.if_range(), "\"a\"");
  // Each take() replaces the length and both validators, so nothing of the strong ETag above is
  // left to be sent.
  version.take(kLength, Validators{"W/\"a\"", "date"});
  EXPECT_EQ(version.if_range(), "date");
  version.take(kLength, Validators{"W/\"a\"", ""});
  EXPECT_EQ(version.if_range(), "");
  version.forget();
  EXPECT_EQ(version.if_range(), "");
  // if_range() was already empty before forget(), so it is the length that shows the version is
  // really gone.
  EXPECT_EQ(version.length(), 0u);
}

TEST(ContentRangeValue, IsParsedOnlyWhenItIsOneSatisfiedRange) {
  const std::optional<ContentRange> range = parse_content_range("bytes 5-9/10");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, 5u);
  // The last byte is inclusive, so 9 is the highest that a total of 10 allows; 0-10/10 below is
  // one too far.
  EXPECT_EQ(range->last, 9u);
  EXPECT_EQ(range->total, 10u);
  // In order: an unsatisfied range, an unknown total, an end before its start, an end outside the
  // total, a negative start, a number too large for 64 bits, and a unit other than bytes.
  for (const char* value : {"bytes */10", "bytes 0-9/*", "bytes 5-4/10", "bytes 0-10/10",
                            "bytes -1-9/10", "bytes 0-99999999999999999999/1", "items 0-1/2"}) {
    EXPECT_FALSE(parse_content_range(value)) << value;
  }
}

}  // namespace
}  // namespace crateway::testing
