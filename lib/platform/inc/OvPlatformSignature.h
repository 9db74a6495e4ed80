// Checks a detached code signature: a DER-encoded CMS signed-data message
// over the bytes of a file, made by one pinned signer certificate. Any thread.
#pragma once

#include <string>

namespace ovplatform {

enum class SignatureStep {
    kVerified,   // every step passed
    kUnreadable, // the signature is no CMS signed-data message, or the pinned certificate no certificate
    kNoSigner,   // the message names no signer certificate
    kNotTrusted, // the bytes do not match, or the signer is not the pinned certificate, is out of
                 // its validity period or may not sign code
    kNoName,     // the signer's subject has neither common name nor organisation
};

struct SignatureCheck {
    SignatureStep step = SignatureStep::kUnreadable;
    // The signer's subject common name, else its organisation (UTF-8); set
    // when the check got that far.
    std::string signerName;
    // Why the step failed, for the log.
    std::string reason;
};

// Checks signatureDer over everything fd holds, read from offset 0 to its
// end, against pinnedCertificatePem (one PEM certificate). The signer
// certificate must be the pinned one itself: no chain, no system store.
SignatureCheck checkDetachedSignature(int fd, const std::string& signatureDer,
                                      const std::string& pinnedCertificatePem);

// Copies everything fd holds into a sealed memory file (see makeSealedCopy)
// and checks the signature over exactly the bytes copied, in the same pass.
// The sealed copy's descriptor, whatever the check's result (check says it;
// the caller closes it); -1 when the signature or pin is unusable or the
// copy failed, check saying why.
int makeCheckedSealedCopy(int fd, const std::string& name, const std::string& signatureDer,
                          const std::string& pinnedCertificatePem, SignatureCheck& check);

} // namespace ovplatform
