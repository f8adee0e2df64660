// The parsed CA store of the request layer over the life of the plug-in's slots: one parse
// shared by the logins of every slot while any slot is open, let go by the close of the last
// one, and parsed anew, trusting the service as before, by the next start.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "crateway/crateway.h"
#include "net/trust_store.h"
#include "support/live_service_test.h"

namespace crateway::testing {
namespace {

struct SslContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContext = std::unique_ptr<SSL_CTX, SslContextDeleter>;

class TrustStoreLease : public LiveServiceTest {
 protected:
  // A TLS context given the clients' store, as each of their connections is; it keeps the
  // certificates it was given, so that a store parsed later cannot take their address.
  SslContext context_with_store() {
    SslContext context(SSL_CTX_new(TLS_client_method()));
    EXPECT_TRUE(
        context &&
        net::TrustStore::shared(service().ca_file())->install(context.get(), nullptr, nullptr));
    return context;
  }

  harness::TempFolder other_data_;
};

TEST_F(TrustStoreLease, OneParseWhileASlotIsOpenAndANewOneAfterTheLastClose) {
  ASSERT_TRUE(live().log_in(0, data_.path(), user_));
  const SslContext first = context_with_store();
  const std::weak_ptr<net::TrustStore> parsed = net::TrustStore::shared(service().ca_file());
  ASSERT_TRUE(live().log_in(1, other_data_.path(), next_user()));
  EXPECT_EQ(SSL_CTX_get_cert_store(context_with_store().get()), SSL_CTX_get_cert_store(first.get()))
      << "the second slot's login parsed the certificates anew";
  crateway_close(0);
  EXPECT_FALSE(parsed.expired()) << "freed while a slot is still open";
  crateway_close(1);
  EXPECT_TRUE(parsed.expired()) << "the parsed certificates outlived the last close";

  // A login on a new data folder goes through the authorisation page and the token grant,
  // every request over TLS verified against the store parsed for this start.
  const harness::TempFolder fresh_data;
  EXPECT_TRUE(live().log_in(0, fresh_data.path(), next_user()));
  crateway_close(0);
}

}  // namespace
}  // namespace crateway::testing
