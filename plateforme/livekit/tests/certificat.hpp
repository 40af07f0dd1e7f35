/*
 * Generates a P-256 key and an X.509 certificate signed with that same key, then returns both as
 * PEM text in a ConfigTls, which ServeurSignal loads as its TLS identity. The OpenSSL objects live
 * only for the length of the call. A client that verifies the server has to be given the
 * certificate itself as a trusted root.
 */
#pragma once
// A self-signed certificate made for the tests, valid for the given DNS name only.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

#include "serveur_signal.hpp"

namespace essais {

inline std::string en_pem(auto ecrire) {
  BIO* bio = BIO_new(BIO_s_mem());
  ecrire(bio);
  char* donnees = nullptr;
  const long n = BIO_get_mem_data(bio, &donnees);
  // The bytes belong to the BIO, so they are copied before it is freed.
  std::string pem(donnees, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

inline ConfigTls certificat_auto_signe(const std::string& nom_dns) {
  EVP_PKEY* cle = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (!cle) throw std::runtime_error("clé de test impossible");
  X509* x = X509_new();
  // Version numbers count from zero: 2 means X.509 v3, which the extensions below need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, cle);
  X509_NAME* nom = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(nom, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(nom_dns.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, as self-signing requires.
  X509_set_issuer_name(x, nom);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  const std::string san = "DNS:" + nom_dns;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
  X509_add_ext(x, bc, -1);
  X509_EXTENSION_free(bc);
  X509_sign(x, cle, EVP_sha256());
  ConfigTls config{en_pem([&](BIO* b) { PEM_write_bio_X509(b, x); }),
                   en_pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, cle, nullptr, nullptr, 0, nullptr, nullptr); })};
  X509_free(x);
  EVP_PKEY_free(cle);
  return config;
}

}  // namespace essais
