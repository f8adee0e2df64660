#include "vocabulary/result_codes.h"

#include <gtest/gtest.h>

namespace crateway {
namespace {

TEST(ResultCodes, MessagesOfCodesOneToEight) {
  EXPECT_STREQ(message_of(1), "Login required.");
  EXPECT_STREQ(message_of(2), "Refreshing user, try again later.");
  EXPECT_STREQ(message_of(3), "Can't connect to Crateway.");
  EXPECT_STREQ(message_of(4), "Out of memory.");
  EXPECT_STREQ(message_of(5), "Disk read/write error.");
  EXPECT_STREQ(message_of(6), "401 Not Authorized (not authenticated)");
  EXPECT_STREQ(message_of(7), "403 Forbidden (user does not have rights)");
  EXPECT_STREQ(message_of(8), "404 Not Found");
}

TEST(ResultCodes, NoMessageForSuccessOrUnknownCodes) {
  EXPECT_EQ(message_of(0), nullptr);
  EXPECT_EQ(message_of(9), nullptr);
  EXPECT_EQ(message_of(-1), nullptr);
}

}  // namespace
}  // namespace crateway
