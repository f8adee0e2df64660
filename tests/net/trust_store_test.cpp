// The process's trust stores: one per extra CA file while a request layer holds it, freed with
// the last holder (the last client's close), and loaded again by the next use.
#include <memory>

#include <gtest/gtest.h>

#include "net/trust_store.h"

namespace crateway {
namespace {

// A file no other test names, so that no other holder keeps the store alive.
constexpr const char* kExtraCaFile = "trust-store-test-absent-ca.pem";

TEST(TrustStore, IsSharedWhileHeldAndFreedWithItsLastHolder) {
  std::shared_ptr<net::TrustStore> first = net::TrustStore::shared(kExtraCaFile);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(net::TrustStore::shared(kExtraCaFile), first);
  const std::weak_ptr<net::TrustStore> watched = first;
  first.reset();
  EXPECT_TRUE(watched.expired()) << "the parsed certificates outlived every client";
  EXPECT_NE(net::TrustStore::shared(kExtraCaFile), nullptr);
}

}  // namespace
}  // namespace crateway
