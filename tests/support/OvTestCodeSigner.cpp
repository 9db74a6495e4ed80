/*
 * Builds X.509 certificates in memory and signs content with their keys. The first signer made
 * triggers the CA, which later signers share; each constructor makes its own key, fills in a
 * certificate, has the CA's key sign it and keeps a PEM copy. sign() and signFile() differ only in
 * the BIO they read from and meet in codeSignerSignBio(). A failed check throws std::runtime_error
 * naming the step.
 */
#include "OvTestCodeSigner.h"

#include <atomic>
#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

void codeSignerCheck(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test code signer: ") + what);
}

using CodeSignerKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CodeSignerCert = std::unique_ptr<X509, decltype(&X509_free)>;
using CodeSignerBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

CodeSignerKey codeSignerNewKey()
{
    // P-256: generated in milliseconds even under the sanitizers.
    CodeSignerKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free);
    codeSignerCheck(key != nullptr, "key generation");
    return key;
}

void codeSignerAddExt(X509* cert, X509* issuer, int nid, const char* value)
{
    X509V3_CTX ctx;
    // No configuration database is attached, so extension values must be complete in themselves
    // and cannot refer to config sections.
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    codeSignerCheck(ext != nullptr, "extension");
    // X509_add_ext stores a copy, at the end for -1, so the original is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

void codeSignerAddName(X509_NAME* name, const char* field, const std::string& value)
{
    if (!value.empty())
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.c_str()),
                                   -1, -1, 0);
}

// Signers get 101, 102 and so on, while the CA has 1. CMS names a signer by issuer and serial by
// default, so serials under one CA must differ.
long codeSignerNextSerial()
{
    static std::atomic<long> s_serial{100};
    return ++s_serial;
}

struct CodeSignerCa {
    // A function-pointer deleter has no usable default, so it is given even for an empty pointer.
    CodeSignerKey key{nullptr, &EVP_PKEY_free};
    CodeSignerCert cert{nullptr, &X509_free};
};

const CodeSignerCa& codeSignerCa()
{
    // Initialised once, even with several threads calling; if the lambda throws, the next call
    // tries again.
    static const CodeSignerCa* s_ca = [] {
        auto* ca = new CodeSignerCa(); // kept until process exit
        ca->key = codeSignerNewKey();
        ca->cert.reset(X509_new());
        X509* c = ca->cert.get();
        // The value 2 means X.509 version 3, which extensions need.
        X509_set_version(c, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
        // From a day ago to a year ahead, so a signer's default validity (an hour ago to 30 days
        // ahead) falls inside the CA's.
        X509_gmtime_adj(X509_getm_notBefore(c), -24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(c), 365L * 24 * 3600);
        X509_set_pubkey(c, ca->key.get());
        codeSignerAddName(X509_get_subject_name(c), "CN", "Test Code Signing CA");
        X509_set_issuer_name(c, X509_get_subject_name(c));
        codeSignerAddExt(c, c, NID_basic_constraints, "critical,CA:TRUE");
        codeSignerAddExt(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
        // Signing comes last because the signature covers every field set above. X509_sign returns
        // the signature's size, or 0 on failure.
        codeSignerCheck(X509_sign(c, ca->key.get(), EVP_sha256()) > 0, "CA sign");
        return ca;
    }();
    return *s_ca;
}

std::string codeSignerSignBio(X509* cert, EVP_PKEY* key, BIO* in)
{
    // CMS_BINARY keeps line endings from being translated, so the signature covers the exact
    // bytes; CMS_DETACHED leaves them out of the message.
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(cert, key, nullptr, in, CMS_DETACHED | CMS_BINARY), &CMS_ContentInfo_free);
    codeSignerCheck(cms != nullptr, "CMS_sign");
    CodeSignerBio out(BIO_new(BIO_s_mem()), &BIO_free);
    codeSignerCheck(out && i2d_CMS_bio(out.get(), cms.get()) == 1, "write signature");
    char* data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    // The data belongs to the BIO, so it is copied before out is freed, by length because DER may
    // contain zero bytes.
    return std::string(data, static_cast<size_t>(n));
}

} // namespace

struct OvTestCodeSigner::Keys {
    CodeSignerKey key{nullptr, &EVP_PKEY_free};
    CodeSignerCert cert{nullptr, &X509_free};
};

OvTestCodeSigner::OvTestCodeSigner() : OvTestCodeSigner(Options()) {}

OvTestCodeSigner::OvTestCodeSigner(const Options& options) : m_keys(new Keys())
{
    const CodeSignerCa& ca = codeSignerCa();
    m_keys->key = codeSignerNewKey();
    m_keys->cert.reset(X509_new());
    X509* c = m_keys->cert.get();
    codeSignerCheck(c != nullptr, "X509_new");
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), codeSignerNextSerial());
    X509_gmtime_adj(X509_getm_notBefore(c), options.notBefore);
    // Offsets count from now: a notAfter of -60 gives a certificate that expired a minute ago.
    X509_gmtime_adj(X509_getm_notAfter(c), options.notAfter);
    X509_set_pubkey(c, m_keys->key.get());
    X509_NAME* name = X509_get_subject_name(c);
    codeSignerAddName(name, "O", options.organization);
    codeSignerAddName(name, "CN", options.commonName);
    // Must equal the CA's subject, or a verifier cannot build the chain.
    X509_set_issuer_name(c, X509_get_subject_name(ca.cert.get()));
    codeSignerAddExt(c, ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    codeSignerAddExt(c, ca.cert.get(), NID_key_usage, "critical,digitalSignature");
    codeSignerAddExt(c, ca.cert.get(), NID_ext_key_usage, options.codeSigning ? "codeSigning" : "serverAuth");
    codeSignerCheck(X509_sign(c, ca.key.get(), EVP_sha256()) > 0, "sign certificate");

    CodeSignerBio out(BIO_new(BIO_s_mem()), &BIO_free);
    codeSignerCheck(out && PEM_write_bio_X509(out.get(), c) == 1, "write certificate");
    char* data = nullptr;
    const long n = BIO_get_mem_data(out.get(), &data);
    m_certificatePem.assign(data, static_cast<size_t>(n));
}

// Defaulted here, where Keys is a complete type that unique_ptr can delete.
OvTestCodeSigner::~OvTestCodeSigner() = default;

std::string OvTestCodeSigner::sign(const std::string& bytes) const
{
    // The BIO reads the caller's bytes in place without copying them; they outlive it because both
    // last through this call.
    CodeSignerBio in(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
    codeSignerCheck(in != nullptr, "content");
    return codeSignerSignBio(m_keys->cert.get(), m_keys->key.get(), in.get());
}

std::string OvTestCodeSigner::signFile(const std::string& path) const
{
    CodeSignerBio in(BIO_new_file(path.c_str(), "rb"), &BIO_free);
    codeSignerCheck(in != nullptr, "open file");
    return codeSignerSignBio(m_keys->cert.get(), m_keys->key.get(), in.get());
}
