// The installer check: a detached CMS signature over the installer's bytes,
// made by the one pinned signer certificate, whose subject names the
// expected signer exactly. Runs on the update manager's thread.
#pragma once

#include <string>

#include "OvException.h"
#include "OvPlatformSignature.h"
#include "OvString.h"

class OvLogger;

class OvSignTrust {
public:
    // Raised inside the check for each failed step, and caught there.
    class Exception : public OvException {
    public:
        explicit Exception(const OvString& message) : OvException(L"OvSignTrust::Exception", message) {}
    };

    // True when signatureDer verifies over everything fd holds, its signer is
    // the certificate of pinnedCertificatePem, valid now and allowed to sign
    // code, and its name (subject common name, else organisation) equals
    // expected exactly. An empty pin refuses every installer. Every failure
    // is logged and gives false; nothing is thrown.
    static bool verify(int fd, const std::string& signatureDer, const std::string& pinnedCertificatePem,
                       const OvString& expected);
    // The same check made while copying fd into a sealed memory file, over
    // the bytes of that copy. True with sealedFd the copy (the caller closes
    // it); false with sealedFd -1.
    static bool verifySealedCopy(int fd, const std::string& signatureDer, const std::string& pinnedCertificatePem,
                                 const OvString& expected, int& sealedFd);

    static OvLogger* s_plog;

private:
    // check is null when the pin is empty (the check was not made).
    static bool judge(const ovplatform::SignatureCheck* check, const OvString& expected);
};
