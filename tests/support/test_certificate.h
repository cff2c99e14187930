// A self-signed certificate for "localhost" and 127.0.0.1, made on the spot for the TLS tests:
// no key lives in the repository.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>

namespace possum::testing {

// Writes a fresh P-256 key to `keyFile` and a certificate for it, valid for a day, to
// `certificateFile`; false when either could not be made or written.
inline bool makeTestCertificate(const std::string& certificateFile, const std::string& keyFile) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  bool ok = key != nullptr && certificate != nullptr;
  if (ok) {
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX context;
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name,
                                                "DNS:localhost,IP:127.0.0.1");
    ok = names != nullptr && X509_add_ext(certificate, names, -1) == 1 &&
         X509_sign(certificate, key, EVP_sha256()) > 0;
    X509_EXTENSION_free(names);
  }
  if (ok) {
    FILE* out = std::fopen(keyFile.c_str(), "w");
    ok = out != nullptr &&
         PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  }
  if (ok) {
    FILE* out = std::fopen(certificateFile.c_str(), "w");
    ok = out != nullptr && PEM_write_X509(out, certificate) == 1;
    if (out != nullptr) ok = std::fclose(out) == 0 && ok;
  }
  X509_free(certificate);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace possum::testing
