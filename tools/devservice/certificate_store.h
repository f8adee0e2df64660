// CertificateStore: the service's TLS identity in its state folder: a CA ("ca.pem",
// "ca-key.pem") and a server key and certificate signed by it ("server-key.pem", "server.pem")
// for IP 127.0.0.1 and DNS localhost. Missing or unusable files are made with the OpenSSL API,
// good ones are reused, so the CA that a client trusts stays valid across runs. Used by
// DevService::start on the caller's thread; processes sharing the folder take turns through a
// lock file.
#ifndef CRATEWAY_TOOLS_DEVSERVICE_CERTIFICATE_STORE_H
#define CRATEWAY_TOOLS_DEVSERVICE_CERTIFICATE_STORE_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace crateway::devservice {

struct X509Deleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

class CertificateStore {
 public:
  explicit CertificateStore(std::string state_dir) : dir_(std::move(state_dir)) {}

  std::string ca_file() const { return dir_ + "/ca.pem"; }

  // Loads the server key and certificate, making the CA and them first where needed. False
  // with a message in *error when the folder or the files cannot be made.
  bool load(std::string* error);

  X509* server_certificate() const { return certificate_.get(); }
  EVP_PKEY* server_key() const { return key_.get(); }

 private:
  std::string dir_;
  X509Ptr certificate_;
  EvpPkeyPtr key_;
};

}  // namespace crateway::devservice

#endif  // CRATEWAY_TOOLS_DEVSERVICE_CERTIFICATE_STORE_H
