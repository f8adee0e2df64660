// The entry points' answers where no client can act: a slot without client and a slot number
// outside 0..3.
#include <cstdint>

#include <gtest/gtest.h>

#include "crateway/crateway.h"

namespace {

int32_t reader_marker;
// A handle that is not null but points to a plain integer. The entry points have to answer without
// using it as a reader.
crateway_reader* const some_reader = reinterpret_cast<crateway_reader*>(&reader_marker);

TEST(EntryPoints, SlotWithoutClientGivesNoClientResults) {
  uint8_t buffer[4];
  uint8_t end_flag = 0;
  const int32_t slot = 3;
  EXPECT_EQ(crateway_login(slot, "code"), CRATEWAY_NO_CLIENT);
  // The missing client is noticed before the missing code, so both logins get the same answer.
  EXPECT_EQ(crateway_login(slot, nullptr), CRATEWAY_NO_CLIENT);
  EXPECT_EQ(crateway_logout(slot), CRATEWAY_NO_CLIENT);
  EXPECT_EQ(crateway_query(slot, "/catalog/search/", nullptr, 0, nullptr, nullptr, 0, nullptr,
                           nullptr, 0, nullptr),
            nullptr);
  EXPECT_EQ(crateway_get_playlist(slot, 0, 0, nullptr), CRATEWAY_NO_CLIENT);
  EXPECT_EQ(crateway_opentrack(slot, 1001, nullptr), nullptr);
  // Unlike its neighbours, this call answers for the handle and not for the client, hence the
  // different code.
  EXPECT_EQ(crateway_track_addref(slot, some_reader), CRATEWAY_NOT_FOUND);
  EXPECT_EQ(crateway_readtrack(slot, some_reader, buffer, 0, 4, &end_flag), CRATEWAY_NO_CLIENT);
  EXPECT_EQ(crateway_reportPosition(slot, 1001, 0), CRATEWAY_NO_CLIENT);
  EXPECT_EQ(crateway_offline(slot, 1001, 1, nullptr), CRATEWAY_NO_CLIENT);
  // These two return nothing. The test only shows that they can be called on an empty slot.
  crateway_closetrack(slot, some_reader);
  crateway_close(slot);
  // Callbacks belong to the slot and need no client. Success is the slot number itself, not
  // CRATEWAY_OK.
  EXPECT_EQ(crateway_setCallbacks(slot, nullptr, nullptr, nullptr), slot);
}

TEST(EntryPoints, SlotOutsideTheTablesIsABadArgument) {
  uint8_t buffer[4];
  uint8_t end_flag = 0;
  // -1 and 4 lie directly beside the valid range 0..3, while 1000 and INT32_MIN would index far
  // outside a table of four.
  for (const int32_t slot : {-1, 4, 1000, INT32_MIN}) {
    EXPECT_EQ(crateway_setCallbacks(slot, nullptr, nullptr, nullptr), CRATEWAY_BAD_ARGUMENT);
    EXPECT_EQ(crateway_init(slot, "c", "r", nullptr, 0, "u", "/tmp"), CRATEWAY_BAD_ARGUMENT);
    EXPECT_EQ(crateway_login(slot, nullptr), CRATEWAY_BAD_ARGUMENT);
    EXPECT_EQ(crateway_logout(slot), CRATEWAY_BAD_ARGUMENT);
    EXPECT_EQ(
        crateway_query(slot, "/x", nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr),
        nullptr);
    EXPECT_EQ(crateway_get_playlist(slot, 0, 0, nullptr), CRATEWAY_BAD_ARGUMENT);
    // Calls that return a pointer have only null to give, so a bad slot looks the same here as a
    // slot without client.
    EXPECT_EQ(crateway_opentrack(slot, 1, nullptr), nullptr);
    EXPECT_EQ(crateway_track_addref(slot, some_reader), CRATEWAY_BAD_ARGUMENT);
    EXPECT_EQ(crateway_readtrack(slot, some_reader, buffer, 0, 4, &end_flag),
              CRATEWAY_BAD_ARGUMENT);
    EXPECT_EQ(crateway_reportPosition(slot, 1, 0), CRATEWAY_BAD_ARGUMENT);
    EXPECT_EQ(crateway_offline(slot, 1, 1, nullptr), CRATEWAY_BAD_ARGUMENT);
    crateway_closetrack(slot, some_reader);
    crateway_close(slot);
  }
}

}  // namespace
