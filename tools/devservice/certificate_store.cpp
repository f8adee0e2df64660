// CertificateStore: see certificate_store.h. Keys are EC P-256 (fast to make and to handshake
// with); certificates are valid from a day ago for ten years. Files are written to a temporary
// name and renamed, so a reader never sees half a PEM file.
#include "certificate_store.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace crateway::devservice {
namespace {

// Loads or creates a CA and a server certificate signed by it, and keeps the server pair in memory
// for TLS. load takes the folder lock, reads the stored CA or makes a new one, then checks the
// stored server pair against that CA and replaces it if it does not fit. The CA must be settled
// first, because it decides whether the server certificate can stay. New pairs are built in
// memory, signed and then written through write_pem; failures travel up as null pointers or false
// until load turns them into a message.
constexpr long kValidBeforeNow = 24L * 3600;
// Counted from now, not from the backdated start: 315,360,000 seconds, which also fits a 32-bit
// long.
constexpr long kValidity = 10L * 365 * 24 * 3600;

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// Holds an exclusive flock on the folder's lock file while it lives.
class FolderLock {
 public:
  // Waits until another holder of the lock lets go. O_CLOEXEC keeps the descriptor out of programs
  // started meanwhile, which would otherwise hold the lock beyond this object's life.
  explicit FolderLock(const std::string& dir)
      : fd_(::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX);
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) {
      ::close(fd_);  // releases the flock
    }
  }
  // A copy would close the same descriptor twice and release the lock while the other object still
  // counts on it.
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_;
};

// Null when the file is missing as well as when it holds no readable certificate; load treats both
// as a reason to make a new one.
X509Ptr read_certificate(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

EvpPkeyPtr read_key(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  return EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// write gets the open BIO and must return 1 on success, as the OpenSSL PEM writers do.
template <typename WritePem>
bool write_pem(const std::string& path, mode_t mode, WritePem write) {
  const std::string temporary = path + ".tmp";
  {
    // The inner block closes the BIO, and so flushes the file, before it is renamed.
    BioPtr bio(BIO_new_file(temporary.c_str(), "w"));
    if (!bio || write(bio.get()) != 1) {
      return false;
    }
  }
  // The mode is set before the rename, so the final name appears with its permissions already in
  // place. The temporary file lies in the same folder, which lets rename replace the old file in
  // one step.
  return ::chmod(temporary.c_str(), mode) == 0 && std::rename(temporary.c_str(), path.c_str()) == 0;
}

bool add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  // The context lets values refer to the certificates: "hash" is computed from the subject's
  // public key and "keyid" is taken from the issuer. The public key must therefore be set before
  // extensions are added.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) {
    return false;
  }
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it worked.
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for key with the given common name, not yet signed; issuer null makes it its
// own issuer.
X509Ptr new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer) {
  X509Ptr certificate(X509_new());
  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require. The serial is
  // random with at most 127 bits, so certificates made again under the same CA name do not repeat
  // one, and it fits in 16 bytes as a positive number.
  if (!certificate || !serial || X509_set_version(certificate.get(), 2) != 1 ||
      BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr ||
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kValidBeforeNow) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValidity) == nullptr ||
      X509_set_pubkey(certificate.get(), key) != 1) {
    return nullptr;
  }
  // Points into the certificate, which keeps ownership; entries added here change the certificate
  // directly.
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  const auto text = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
  // The subject is filled in before the issuer is set, because a self-issued certificate copies
  // its finished subject as issuer name.
  if (X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, text("crateway-devservice"), -1, -1,
                                 0) != 1 ||
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, text(common_name), -1, -1, 0) != 1 ||
      X509_set_issuer_name(certificate.get(),
                           issuer != nullptr ? X509_get_subject_name(issuer) : subject) != 1) {
    return nullptr;
  }
  return certificate;
}

struct Identity {
  X509Ptr certificate;
  EvpPkeyPtr key;
};

Identity make_ca() {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr certificate =
      key ? new_certificate(key.get(), "crateway-devservice CA", nullptr) : nullptr;
  // The CA is its own issuer, so it is passed in both roles. Signing comes last because the
  // signature covers the extensions; X509_sign returns the signature's size, or 0 on failure.
  if (!certificate ||
      !add_extension(certificate.get(), certificate.get(), NID_basic_constraints,
                     "critical,CA:TRUE") ||
      !add_extension(certificate.get(), certificate.get(), NID_key_usage,
                     "critical,keyCertSign,cRLSign") ||
      !add_extension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    return {};
  }
  return {std::move(certificate), std::move(key)};
}

Identity make_server(const Identity& ca) {
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  X509Ptr certificate =
      key ? new_certificate(key.get(), "localhost", ca.certificate.get()) : nullptr;
  X509* issuer = ca.certificate.get();
  // The authority key identifier is copied from the CA's subject key identifier, which make_ca
  // adds for this. Clients match the address they connect to against the alternative names, so
  // both the IP and localhost are listed. The signature is made with the CA's key, not the
  // server's own.
  if (!certificate ||
      !add_extension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(certificate.get(), issuer, NID_key_usage,
                     "critical,digitalSignature,keyEncipherment") ||
      !add_extension(certificate.get(), issuer, NID_ext_key_usage, "serverAuth") ||
      !add_extension(certificate.get(), issuer, NID_subject_alt_name,
                     "IP:127.0.0.1,DNS:localhost") ||
      !add_extension(certificate.get(), issuer, NID_subject_key_identifier, "hash") ||
      !add_extension(certificate.get(), issuer, NID_authority_key_identifier, "keyid:always") ||
      X509_sign(certificate.get(), ca.key.get(), EVP_sha256()) == 0) {
    return {};
  }
  return {std::move(certificate), std::move(key)};
}

bool write_identity(const Identity& identity, const std::string& certificate_path,
                    const std::string& key_path) {
  // Key and certificate are replaced one after the other. If the run stops in between, the new key
  // lies next to the old certificate; the pair check in load then fails and both are made again.
  return write_pem(key_path, 0600,
                   [&](BIO* bio) {
                     return PEM_write_bio_PrivateKey(bio, identity.key.get(), nullptr, nullptr, 0,
                                                     nullptr, nullptr);
                   }) &&
         write_pem(certificate_path, 0644,
                   [&](BIO* bio) { return PEM_write_bio_X509(bio, identity.certificate.get()); });
}

// A stored certificate is reused only when it still fits: signed by this CA, and its key is
// the one next to it.
bool fits(const Identity& server, const Identity& ca) {
  // The null tests come first because a missing file leaves a null pointer. X509_verify checks
  // only the signature against the CA's key, so after a new CA is made the old server certificate
  // fails here and is replaced.
  return server.certificate && server.key &&
         X509_verify(server.certificate.get(), ca.key.get()) == 1 &&
         X509_check_private_key(server.certificate.get(), server.key.get()) == 1;
}

}  // namespace

bool CertificateStore::load(std::string* error) {
  std::error_code failure;
  // Must come before the lock, whose file lies in this folder. A folder that already exists is no
  // error.
  std::filesystem::create_directories(dir_, failure);
  if (failure) {
    *error = "cannot create " + dir_ + ": " + failure.message();
    return false;
  }
  // Held until load returns, so that reading, checking and writing form one step. A second process
  // waits here and then finds the finished files instead of making another CA.
  FolderLock lock(dir_);
  const std::string ca_key_path = dir_ + "/ca-key.pem";
  const std::string server_path = dir_ + "/server.pem";
  const std::string server_key_path = dir_ + "/server-key.pem";

  Identity ca{read_certificate(ca_file()), read_key(ca_key_path)};
  // Both files may be readable and still not belong together, so the key is also compared with the
  // certificate.
  const bool ca_usable =
      ca.certificate && ca.key && X509_check_private_key(ca.certificate.get(), ca.key.get()) == 1;
  if (!ca_usable) {
    ca = make_ca();
    if (!ca.certificate || !write_identity(ca, ca_file(), ca_key_path)) {
      *error = "cannot make the CA in " + dir_;
      return false;
    }
  }
  Identity server{read_certificate(server_path), read_key(server_key_path)};
  if (!fits(server, ca)) {
    server = make_server(ca);
    if (!server.certificate || !write_identity(server, server_path, server_key_path)) {
      *error = "cannot make the server certificate in " + dir_;
      return false;
    }
  }
  // The members change only after everything has succeeded. A repeated load frees the earlier
  // pair, so pointers from server_certificate and server_key must not be kept across it. The CA's
  // key is not kept; it is freed on return.
  certificate_ = std::move(server.certificate);
  key_ = std::move(server.key);
  return true;
}

}  // namespace crateway::devservice
