/*
 * Turns the platform's signature check into one yes or no on whether an installer may be used.
 * Both public entries end in judge: one checks the descriptor as given, the other a sealed copy
 * made in the same step, handed out only after a yes. An empty pin skips the platform call and
 * reaches judge as a null check, which is a refusal.
 */
#include "OvSignTrust.h"

#include <unistd.h>

#include "OvLog.h"

OvLogger* OvSignTrust::s_plog = ovGetLogger(L"libclient.OvSignTrust");

bool OvSignTrust::verify(int fd, const std::string& signatureDer, const std::string& pinnedCertificatePem,
                         const OvString& expected)
{
    if (pinnedCertificatePem.empty())
        return judge(nullptr, expected);
    const ovplatform::SignatureCheck check =
        ovplatform::checkDetachedSignature(fd, signatureDer, pinnedCertificatePem);
    return judge(&check, expected);
}

bool OvSignTrust::verifySealedCopy(int fd, const std::string& signatureDer, const std::string& pinnedCertificatePem,
                                   const OvString& expected, int& sealedFd)
{
    // Set before any return, so a refused caller holds -1 and has nothing to close.
    sealedFd = -1;
    if (pinnedCertificatePem.empty())
        return judge(nullptr, expected);
    ovplatform::SignatureCheck check;
    const int sealed = ovplatform::makeCheckedSealedCopy(fd, "installer", signatureDer, pinnedCertificatePem, check);
    // A copy can exist although the check failed. It has not passed to the caller yet, so it is
    // closed here or the descriptor leaks.
    if (!judge(&check, expected)) {
        if (sealed >= 0)
            ::close(sealed);
        return false;
    }
    sealedFd = sealed;
    return sealed >= 0;
}

bool OvSignTrust::judge(const ovplatform::SignatureCheck* pCheck, const OvString& expected)
{
    try {
        if (!pCheck) {
            // Without a pin any certificate would do, which is no check.
            OV_LOG(s_plog, 5, L"No signer certificate is pinned (setting signer_certificate): every installer is "
                              L"refused");
            OV_THROW(Exception(L"WinVerifyTrust failed"));
        }
        const ovplatform::SignatureCheck& check = *pCheck;
        if (check.step != ovplatform::SignatureStep::kVerified)
            OV_LOG(s_plog, 8, L"Signature check: " << ovFromOsString(check.reason));
        // Each failing step throws, so no case falls into the next, and kVerified alone goes on to
        // the name comparison.
        switch (check.step) {
        case ovplatform::SignatureStep::kUnreadable:
            OV_THROW(Exception(L"CryptQueryObject failed"));
        case ovplatform::SignatureStep::kNoSigner:
            OV_THROW(Exception(L"CertFindCertificateInStore failed"));
        case ovplatform::SignatureStep::kNotTrusted:
            OV_LOG(s_plog, 8, L"WinVerifyTrust: Subject not trusted");
            OV_THROW(Exception(L"WinVerifyTrust failed"));
        case ovplatform::SignatureStep::kNoName:
            OV_LOG(s_plog, 8, L"WinVerifyTrust: Succeeded");
            OV_THROW(Exception(L"CertGetNameString failed with code CRYPT_E_NOT_FOUND"));
        case ovplatform::SignatureStep::kVerified:
            break;
        }
        OV_LOG(s_plog, 8, L"WinVerifyTrust: Succeeded");
        OvString name;
        // A name that fails the conversion counts as no name and is refused before the comparison.
        if (!ovFromOsStringStrict(check.signerName.data(), check.signerName.size(), name))
            OV_THROW(Exception(L"CertGetNameString failed with code CRYPT_E_NOT_FOUND"));
        OV_LOG(s_plog, 8, L"The signing name is " << name);
        if (name != expected)
            OV_THROW(Exception(L"Signer name doesn't match expected"));
        OV_LOG(s_plog, 8, L"Verification did not throw any exceptions.");
        return true;
    } catch (const Exception&) {
        OV_LOG(s_plog, 8, L"Catched exception in Verification");
        return false;
    }
}
