/*
 * Checks a detached CMS signature over the content of a file descriptor against one pinned
 * certificate, and can make a sealed copy of that content in the same pass. signatureOpen parses
 * the pin and the message and finds the signer, the digest algorithm and the signed digest; the
 * content is then hashed, and signatureFinish compares the digests, verifies the signature and
 * examines the signer certificate. The message names the algorithm, so it must be open before the
 * content is read. No certificate chain is built: the signer must be the pinned certificate
 * itself.
 */
#include "OvPlatformSignature.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include "OvPlatformProcess.h"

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
// CMS_get0_signers hands out a new list whose certificates stay with the message, so the list
// alone is freed.
struct SignatureFreeSignerStack {
    void operator()(STACK_OF(X509) * s) const { sk_X509_free(s); }
};

// Takes the oldest queued OpenSSL error, the nearest to the cause, and empties the queue so that
// the rest cannot turn up in a later reason. With nothing queued the reason is the given text
// alone.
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

// The first subject entry of the kind nid, as UTF-8; empty when there is none or it cannot be
// converted, which signatureFinish treats alike.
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
    // For a missing extension OpenSSL returns all usage bits set, so without the presence flag a
    // certificate that states no extended usage would pass.
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(cert) & XKU_CODE_SIGN))
        return false;
    if ((flags & EXFLAG_KUSAGE) && !(X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE))
        return false;
    return true;
}

// The digest of everything fd holds, from offset 0, in large reads.
bool signatureDigestOf(int fd, const EVP_MD* md, unsigned char* out, unsigned int& outLength)
{
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        return false;
    {
        std::vector<unsigned char> buf(1 << 20);
        off_t offset = 0;
        for (;;) {
            // pread leaves the descriptor's own position alone. With full reads, content of 2.5
            // MiB comes as 1, 1 and 0.5 MiB, then 0, which ends the loop.
            const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return false;
            if (n == 0)
                break;
            if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) != 1)
                return false;
            offset += n;
        }
    }
    return EVP_DigestFinal_ex(ctx.get(), out, &outLength) == 1;
}

SignatureCheck signatureFailed(SignatureStep step, std::string reason, std::string name = std::string())
{
    SignatureCheck check;
    check.step = step;
    check.reason = std::move(reason);
    check.signerName = std::move(name);
    return check;
}

// A signature message opened against the pin, ready for the content's digest.
struct SignatureParts {
    std::unique_ptr<X509, SignatureFreeX509> pinned;
    std::unique_ptr<CMS_ContentInfo, SignatureFreeCms> cms;
    std::unique_ptr<STACK_OF(X509), SignatureFreeSignerStack> signers;
    // signer, info and expected point into cms and are good only while it lives; md is OpenSSL's
    // own and is not freed.
    X509* signer = nullptr;
    CMS_SignerInfo* info = nullptr;
    const EVP_MD* md = nullptr;
    const ASN1_OCTET_STRING* expected = nullptr;
};

// False with check set when the signature or the pin cannot be used.
bool signatureOpen(const std::string& signatureDer, const std::string& pinnedCertificatePem, SignatureParts& parts,
                   SignatureCheck& check)
{
    // Errors left by earlier OpenSSL calls on this thread would otherwise be given as the reason
    // here.
    ERR_clear_error();
    std::unique_ptr<BIO, SignatureFreeBio> pemBio(
        BIO_new_mem_buf(pinnedCertificatePem.data(), static_cast<int>(pinnedCertificatePem.size())));
    parts.pinned.reset(pemBio ? PEM_read_bio_X509(pemBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!parts.pinned) {
        check = signatureFailed(SignatureStep::kUnreadable, signatureOpensslReason("pinned certificate unreadable"));
        return false;
    }
    std::unique_ptr<BIO, SignatureFreeBio> derBio(
        BIO_new_mem_buf(signatureDer.data(), static_cast<int>(signatureDer.size())));
    parts.cms.reset(derBio ? d2i_CMS_bio(derBio.get(), nullptr) : nullptr);
    CMS_ContentInfo* cms = parts.cms.get();
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed) {
        check = signatureFailed(SignatureStep::kUnreadable, signatureOpensslReason("no CMS signed data"));
        return false;
    }
    // An attached message brings content of its own, while the content checked here is what the
    // descriptor holds.
    if (!CMS_is_detached(cms)) {
        check = signatureFailed(SignatureStep::kUnreadable, "signature is not detached");
        return false;
    }
    // The signer certificates are matched to the signer infos only on
    // request; a signer whose certificate the message lacks stays unmatched.
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms)) != 1) {
        check = signatureFailed(SignatureStep::kNoSigner, "message must have exactly one signer");
        return false;
    }
    // With no certificates passed in, only those the message carries are tried. A signer left
    // unmatched is missing from the list that CMS_get0_signers returns, so the count below catches
    // it.
    CMS_set1_signers_certs(cms, nullptr, 0);
    ERR_clear_error();
    parts.signers.reset(CMS_get0_signers(cms));
    if (!parts.signers || sk_X509_num(parts.signers.get()) != 1 || !sk_X509_value(parts.signers.get(), 0)) {
        check = signatureFailed(SignatureStep::kNoSigner, "message must name exactly one signer certificate");
        return false;
    }
    parts.signer = sk_X509_value(parts.signers.get(), 0);
    parts.info = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
    // The signature covers the signed attributes, and they the content's
    // digest: without them the content itself would have to be signed.
    if (CMS_signed_get_attr_count(parts.info) <= 0) {
        check = signatureFailed(SignatureStep::kNotTrusted, "signature has no signed attributes");
        return false;
    }
    X509_ALGOR* digestAlg = nullptr;
    CMS_SignerInfo_get0_algs(parts.info, nullptr, nullptr, &digestAlg, nullptr);
    const ASN1_OBJECT* digestObj = nullptr;
    if (digestAlg)
        X509_ALGOR_get0(&digestObj, nullptr, nullptr, digestAlg);
    parts.md = digestObj ? EVP_get_digestbyobj(digestObj) : nullptr;
    // -3 asks for an attribute that occurs once and has exactly one value; with two message
    // digests it would be open which one counts, and expected is then null.
    parts.expected = static_cast<const ASN1_OCTET_STRING*>(CMS_signed_get0_data_by_OBJ(
        parts.info, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
    if (!parts.md || !parts.expected) {
        check = signatureFailed(SignatureStep::kNotTrusted, "signature names no usable digest");
        return false;
    }
    return true;
}

// The rest of the check once the content's digest is known.
SignatureCheck signatureFinish(SignatureParts& parts, const unsigned char* digest, unsigned int digestLength)
{
    // The length goes first, so the comparison cannot read past the signed value: a 32-byte
    // SHA-256 digest against a 20-byte attribute already fails on it.
    if (static_cast<int>(digestLength) != ASN1_STRING_length(parts.expected) ||
        CRYPTO_memcmp(digest, ASN1_STRING_get0_data(parts.expected), digestLength) != 0)
        return signatureFailed(SignatureStep::kNotTrusted, "content does not match the signed digest");
    // This verifies the signature over the signed attributes alone; the comparison above is what
    // ties the content to them.
    if (CMS_SignerInfo_verify(parts.info) != 1)
        return signatureFailed(SignatureStep::kNotTrusted, signatureOpensslReason("signature does not verify"));
    X509* signer = parts.signer;
    // The signer's certificate came with the message, so a good signature by itself says only that
    // the matching key was used. The whole certificate is compared: one renewed for the same key
    // does not match.
    if (X509_cmp(signer, parts.pinned.get()) != 0)
        return signatureFailed(SignatureStep::kNotTrusted, "signer is not the pinned certificate");
    // X509_cmp_current_time returns 0 on an error, and both comparisons count 0 as a failure. The
    // present time decides, not the time of signing.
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

} // namespace

SignatureCheck checkDetachedSignature(int fd, const std::string& signatureDer, const std::string& pinnedCertificatePem)
{
    SignatureParts parts;
    SignatureCheck check;
    if (!signatureOpen(signatureDer, pinnedCertificatePem, parts, check))
        return check;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (!signatureDigestOf(fd, parts.md, digest, digestLength))
        return signatureFailed(SignatureStep::kNotTrusted, "content unreadable");
    return signatureFinish(parts, digest, digestLength);
}

int makeCheckedSealedCopy(int fd, const std::string& name, const std::string& signatureDer,
                          const std::string& pinnedCertificatePem, SignatureCheck& check)
{
    SignatureParts parts;
    if (!signatureOpen(signatureDer, pinnedCertificatePem, parts, check))
        return -1;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), parts.md, nullptr) != 1) {
        check = signatureFailed(SignatureStep::kNotTrusted, signatureOpensslReason("no digest"));
        return -1;
    }
    // The digest is taken of the very bytes written into the copy, in the
    // same pass: what is checked is what the sealed copy holds.
    const int sealed = makeSealedCopy(fd, name, [&ctx](const char* data, size_t n) {
        // A false makes makeSealedCopy drop its copy and return -1. Passing an observer also keeps
        // it off sendfile, whose bytes this process would not see.
        return EVP_DigestUpdate(ctx.get(), data, n) == 1;
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The digest is finished only for a complete copy; if finishing fails, the copy is closed
    // here, as the caller gets -1 and could not close it.
    if (sealed < 0 || EVP_DigestFinal_ex(ctx.get(), digest, &digestLength) != 1) {
        check = signatureFailed(SignatureStep::kNotTrusted, "content unreadable");
        if (sealed >= 0)
            ::close(sealed);
        return -1;
    }
    check = signatureFinish(parts, digest, digestLength);
    return sealed;
}

} // namespace ovplatform
