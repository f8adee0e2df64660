// TrustStore over OpenSSL (see trust_store.h). Called on request threads from the HTTPS client's
// TLS set-up; store_ is guarded by mutex_, and OpenSSL's stores are safe to share once loaded.
#include "net/trust_store.h"

#include <map>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace crateway::net {

namespace {

using StoreTable = std::map<std::string, std::shared_ptr<TrustStore>>;

// The stores that shared() made and the leases that keep them.
struct Registry {
  std::mutex mutex;
  StoreTable stores;  // guarded by mutex
  size_t leases = 0;  // guarded by mutex
};

Registry& registry() {
  // Never destroyed: request threads may still hold a store while the process exits.
  static auto* stores = new Registry();
  return *stores;
}

}  // namespace

TrustStore::Lease::Lease() {
  Registry& stores = registry();
  const std::lock_guard<std::mutex> lock(stores.mutex);
  ++stores.leases;
}

TrustStore::Lease::Lease(Lease&& other) noexcept : held_(other.held_) {
  other.held_ = false;
}

TrustStore::Lease::~Lease() {
  if (!held_) {
    return;
  }
  Registry& stores = registry();
  StoreTable released;  // freed outside the lock: freeing a parsed bundle takes a while
  const std::lock_guard<std::mutex> lock(stores.mutex);
  if (--stores.leases == 0) {
    released.swap(stores.stores);
  }
}

std::shared_ptr<TrustStore> TrustStore::shared(const std::string& extra_ca_file) {
  Registry& stores = registry();
  const std::lock_guard<std::mutex> lock(stores.mutex);
  std::shared_ptr<TrustStore>& store = stores.stores[extra_ca_file];
  if (!store) {
    store = std::make_shared<TrustStore>(extra_ca_file);
  }
  return store;
}

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

// Adds the certificates of a PEM file to store; returns how many it added.
int add_certificates(X509_STORE* store, const std::string& file) {
  int added = 0;
  const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(file.c_str(), "r"));
  if (bio) {
    while (const std::unique_ptr<X509, X509Deleter> certificate{
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
      if (X509_STORE_add_cert(store, certificate.get()) == 1) {
        ++added;
      }
    }
  }
  return added;
}

void add_system_certificates(X509_STORE* store, const char* bundle, const char* folder) {
  if (bundle != nullptr) {
    X509_STORE_load_file(store, bundle);
  }
  if (folder != nullptr) {
    X509_STORE_load_path(store, folder);
  }
  if (bundle == nullptr && folder == nullptr) {
    X509_STORE_set_default_paths(store);
  }
}

}  // namespace

void X509StoreDeleter::operator()(X509_STORE* store) const {
  X509_STORE_free(store);
}

TrustStore::TrustStore(std::string extra_ca_file) : extra_ca_file_(std::move(extra_ca_file)) {}

bool TrustStore::install(SSL_CTX* ssl_context, const char* system_bundle,
                         const char* system_folder) {
  const X509StoreRef store = acquire(system_bundle, system_folder);
  // Loading leaves errors on the thread's queue (the end of every PEM file is one) that would
  // otherwise be reported as the cause of a later, unrelated TLS failure.
  ERR_clear_error();
  if (!store) {
    return false;
  }
  SSL_CTX_set1_cert_store(ssl_context, store.get());  // the context takes a reference of its own
  return true;
}

// A store whose extra CA file could not be read is used once and not kept, so that a file which
// appears later (the demo service writes its CA when it first starts) is picked up.
X509StoreRef TrustStore::acquire(const char* system_bundle, const char* system_folder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!store_) {
    X509StoreRef loaded(X509_STORE_new());
    if (!loaded) {
      return nullptr;
    }
    add_system_certificates(loaded.get(), system_bundle, system_folder);
    if (!extra_ca_file_.empty() && add_certificates(loaded.get(), extra_ca_file_) == 0) {
      return loaded;
    }
    store_ = std::move(loaded);
  }
  return X509_STORE_up_ref(store_.get()) == 1 ? X509StoreRef(store_.get()) : nullptr;
}

}  // namespace crateway::net
