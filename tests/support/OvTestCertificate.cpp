/*
 * Builds one throwaway key and certificate per process, writes both as PEM files and loads them
 * into ACE's shared SSL context on request. The first instance() call runs the constructor, which
 * lets writeSelfSigned() do the OpenSSL work and registers the removal of the files at exit. Tests
 * may also call writeSelfSigned() directly for further certificates; those files are theirs to
 * remove, since the exit handler knows only the process's own pair. A failed step that is checked
 * ends in a std::runtime_error naming it.
 */
#include "OvTestCertificate.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>

#include <ace/SSL/SSL_Context.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

namespace {

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

// The local static is built by the first caller, with concurrent callers waiting for it. If the
// constructor throws, the static stays unset and the next call tries again.
const OvTestCertificate& OvTestCertificate::instance()
{
    static const OvTestCertificate* s_instance = new OvTestCertificate(); // kept until process exit
    return *s_instance;
}

OvTestCertificate::OvTestCertificate()
{
    char pattern[] = "/tmp/ovtest-cert-XXXXXX";
    check(mkdtemp(pattern) != nullptr, "mkdtemp");
    m_directory = pattern;
    m_certificateFile = m_directory + "/cert.pem";
    m_privateKeyFile = m_directory + "/key.pem";

    // Valid from one hour ago, which tolerates a small clock difference, until seven days ahead.
    writeSelfSigned(m_directory, "cert", "localhost", -3600, 7 * 24 * 3600);
    // writeSelfSigned() derives the key's name from the stem, giving cert-key.pem; the rename
    // brings it to the path already stored in m_privateKeyFile.
    std::rename((m_directory + "/cert-key.pem").c_str(), m_privateKeyFile.c_str());
    // The files go when the process ends: the process that made them, not
    // a forked child that exits (a test of process ends), which would take
    // them from the tests still to run in its parent.
    const std::string dir = m_directory;
    // atexit takes a plain function pointer, so the lambda can capture nothing and reads the
    // directory and owner from statics.
    static std::string s_cleanup;
    static pid_t s_owner;
    s_cleanup = dir;
    s_owner = ::getpid();
    std::atexit([] {
        if (::getpid() != s_owner)
            return;
        std::remove((s_cleanup + "/cert.pem").c_str());
        std::remove((s_cleanup + "/key.pem").c_str());
        rmdir(s_cleanup.c_str());
    });
}

std::pair<std::string, std::string> OvTestCertificate::writeSelfSigned(const std::string& directory,
                                                                       const std::string& stem,
                                                                       const std::string& hostName, long notBefore,
                                                                       long notAfter)
{
    const std::string certificateFile = directory + "/" + stem + ".pem";
    const std::string privateKeyFile = directory + "/" + stem + "-key.pem";
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"),
                                                             &EVP_PKEY_free);
    check(key != nullptr, "key generation");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    check(cert != nullptr, "X509_new");
    // The encoded version counts from zero, so 2 means X.509 v3, the version that allows the
    // extension added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), notBefore);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), notAfter);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(hostName.c_str()), -1,
                               -1, 0);
    // Issuer equal to subject, together with signing by its own key, is what makes the certificate
    // self-signed.
    X509_set_issuer_name(cert.get(), name);
    const std::string altNames = "DNS:" + hostName + ",IP:127.0.0.1";
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altNames.c_str());
    check(san != nullptr, "subjectAltName");
    // X509_add_ext stores a copy (-1 appends it), so the original must still be freed here.
    X509_add_ext(cert.get(), san, -1);
    X509_EXTENSION_free(san);
    // Signing comes last because the signature covers the fields and extension set above; a later
    // change would invalidate it.
    check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

    std::unique_ptr<FILE, FileCloser> certOut(std::fopen(certificateFile.c_str(), "w"));
    check(certOut && PEM_write_X509(certOut.get(), cert.get()) == 1, "write certificate");
    std::unique_ptr<FILE, FileCloser> keyOut(std::fopen(privateKeyFile.c_str(), "w"));
    check(keyOut && PEM_write_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "write key");
    return {certificateFile, privateKeyFile};
}

void OvTestCertificate::installInAceContext()
{
    static std::once_flag s_once;
    // When a check throws, call_once leaves the flag unset, so a later call runs the whole setup
    // again.
    std::call_once(s_once, [] {
        const OvTestCertificate& c = instance();
        ACE_SSL_Context* context = ACE_SSL_Context::instance();
        // An earlier test of the process may have made the context already
        // (asking for it makes it, in the default mode), after which its mode
        // can no longer be set: that default is the mode wanted here.
        check(context->context() != nullptr, "context");
        check(context->get_mode() == ACE_SSL_Context::SSLv23, "mode");
        check(context->certificate(c.certificateFile().c_str(), SSL_FILETYPE_PEM) == 0, "load certificate");
        check(context->private_key(c.privateKeyFile().c_str(), SSL_FILETYPE_PEM) == 0, "load key");
    });
}
