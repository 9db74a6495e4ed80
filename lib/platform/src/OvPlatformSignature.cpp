#include "OvPlatformSignature.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

namespace ovplatform {

namespace {

struct SignatureFreeBio {
    void operator()(BIO* b) const { BIO_free_all(b); }
};
struct SignatureFreeCms {
    void operator()(CMS_ContentInfo* c) const { CMS_ContentInfo_free(c); }
};
struct SignatureFreeX509 {
    void operator()(X509* x) const { X509_free(x); }
};
struct SignatureFreeSignerStack {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

std::string signatureOpensslReason(const char* what)
{
    std::string reason(what);
    const unsigned long e = ERR_get_error();
    if (e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        reason += ": ";
        reason += buf;
    }
    ERR_clear_error();
    return reason;
}

std::string signatureNameEntry(X509* cert, int nid)
{
    X509_NAME* subject = X509_get_subject_name(cert);
    const int at = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (at < 0)
        return std::string();
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
    if (n < 0)
        return std::string();
    std::string name(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return name;
}

// The signer may sign code only when its extended key usage says so, and,
// where a key usage is given, it allows digital signatures.
bool signatureMaySignCode(X509* cert)
{
    const uint32_t flags = X509_get_extension_flags(cert);
    if (flags & EXFLAG_INVALID)
        return false;
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN))
        return false;
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE))
        return false;
    return true;
}

SignatureCheck signatureFailed(SignatureStep step, std::string reason, std::string name = std::string())
{
    SignatureCheck check;
    check.step = step;
    check.reason = std::move(reason);
    check.signerName = std::move(name);
    return check;
}

} // namespace

SignatureCheck checkDetachedSignature(int fd, const std::string& signatureDer, const std::string& pinnedCertificatePem)
{
    ERR_clear_error();
    std::unique_ptr<BIO, SignatureFreeBio> pemBio(
        BIO_new_mem_buf(pinnedCertificatePem.data(), static_cast<int>(pinnedCertificatePem.size())));
    std::unique_ptr<X509, SignatureFreeX509> pinned(
        pemBio ? PEM_read_bio_X509(pemBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!pinned)
        return signatureFailed(SignatureStep::kUnreadable, signatureOpensslReason("pinned certificate unreadable"));

    std::unique_ptr<BIO, SignatureFreeBio> derBio(
        BIO_new_mem_buf(signatureDer.data(), static_cast<int>(signatureDer.size())));
    std::unique_ptr<CMS_ContentInfo, SignatureFreeCms> cms(derBio ? d2i_CMS_bio(derBio.get(), nullptr) : nullptr);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return signatureFailed(SignatureStep::kUnreadable, signatureOpensslReason("no CMS signed data"));
    if (!CMS_is_detached(cms.get()))
        return signatureFailed(SignatureStep::kUnreadable, "signature is not detached");

    // The signer certificates are matched to the signer infos only on
    // request; a signer whose certificate the message lacks stays unmatched.
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1)
        return signatureFailed(SignatureStep::kNoSigner, "message must have exactly one signer");
    CMS_set1_signers_certs(cms.get(), nullptr, 0);
    ERR_clear_error();
    std::unique_ptr<STACK_OF(X509), SignatureFreeSignerStack> signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1)
        return signatureFailed(SignatureStep::kNoSigner, "message must name exactly one signer certificate");
    X509* signer = sk_X509_value(signers.get(), 0);
    if (!signer)
        return signatureFailed(SignatureStep::kNoSigner, "signer certificate missing");

    if (::lseek(fd, 0, SEEK_SET) != 0)
        return signatureFailed(SignatureStep::kNotTrusted, "content cannot be read from its start");
    std::unique_ptr<BIO, SignatureFreeBio> content(BIO_new_fd(fd, BIO_NOCLOSE));
    if (!content)
        return signatureFailed(SignatureStep::kNotTrusted, signatureOpensslReason("content unreadable"));
    // Large reads: the digest is the whole cost of the check, a 4 KiB read per
    // system call would add to it.
    BIO* buffered = BIO_new(BIO_f_buffer());
    if (!buffered || BIO_set_read_buffer_size(buffered, 1 << 20) <= 0) {
        BIO_free(buffered);
        return signatureFailed(SignatureStep::kNotTrusted, signatureOpensslReason("content unreadable"));
    }
    BIO* chain = BIO_push(buffered, content.release());
    std::unique_ptr<BIO, SignatureFreeBio> contentChain(chain);
    // Trust comes from the pin alone, checked below, so no chain is built;
    // CMS_verify still checks the signature over the digest of the bytes.
    if (CMS_verify(cms.get(), nullptr, nullptr, contentChain.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return signatureFailed(SignatureStep::kNotTrusted, signatureOpensslReason("signature does not verify"));

    if (X509_cmp(signer, pinned.get()) != 0)
        return signatureFailed(SignatureStep::kNotTrusted, "signer is not the pinned certificate");
    if (X509_cmp_current_time(X509_get0_notBefore(signer)) >= 0 ||
        X509_cmp_current_time(X509_get0_notAfter(signer)) <= 0)
        return signatureFailed(SignatureStep::kNotTrusted, "signer certificate outside its validity period");
    if (!signatureMaySignCode(signer))
        return signatureFailed(SignatureStep::kNotTrusted, "signer certificate not for code signing");

    std::string name = signatureNameEntry(signer, NID_commonName);
    if (name.empty())
        name = signatureNameEntry(signer, NID_organizationName);
    if (name.empty())
        return signatureFailed(SignatureStep::kNoName, "signer has neither common name nor organisation");
    SignatureCheck ok;
    ok.step = SignatureStep::kVerified;
    ok.signerName = std::move(name);
    return ok;
}

} // namespace ovplatform
