// TrustStore: the certificates that one request layer trusts for TLS, the system's CA
// certificates plus those of an optional extra CA file (the reference service's CA in the demo
// and in tests). Loaded on first use and then shared by every connection of the layer, since
// parsing the system bundle costs more than a whole loopback handshake. The HTTPS client calls
// install() from request threads; a mutex guards the loaded store.
//
// The parsed certificates are the largest thing the request layer keeps (over half a megabyte),
// so whoever knows when the plug-in's work ends holds a Lease meanwhile: shared() keeps every
// store it made until the last lease ends, and the next use parses anew. A layer still alive
// then keeps its own store until it ends. Without any lease taken the stores stay for the life
// of the process, so layers made one after another (the request layer's own tests) share one.
#ifndef CRATEWAY_NET_TRUST_STORE_H
#define CRATEWAY_NET_TRUST_STORE_H

#include <memory>
#include <mutex>
#include <string>

#include <openssl/types.h>

namespace crateway::net {

struct X509StoreDeleter {
  void operator()(X509_STORE* store) const;
};
using X509StoreRef = std::unique_ptr<X509_STORE, X509StoreDeleter>;

class TrustStore {
 public:
  // Keeps the stores of shared() while it lives; any thread may take and end one.
  class Lease {
   public:
    Lease();
    ~Lease();
    Lease(Lease&& other) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Lease& operator=(Lease&&) = delete;

   private:
    bool held_ = true;  // false once moved from
  };

  explicit TrustStore(std::string extra_ca_file);

  // The one store of the process for this extra CA file. Every client (and every login) shares
  // it, so the system bundle is parsed once while leases are held, not once per login.
  static std::shared_ptr<TrustStore> shared(const std::string& extra_ca_file);

  // Makes ssl_context verify peers against the store. The system certificates come from
  // system_bundle and system_folder (either may be null; with both null, OpenSSL's default
  // locations). False when memory ran out.
  bool install(SSL_CTX* ssl_context, const char* system_bundle, const char* system_folder);

 private:
  X509StoreRef acquire(const char* system_bundle, const char* system_folder);

  const std::string extra_ca_file_;
  std::mutex mutex_;
  X509StoreRef store_;  // guarded by mutex_
};

}  // namespace crateway::net

#endif  // CRATEWAY_NET_TRUST_STORE_H
