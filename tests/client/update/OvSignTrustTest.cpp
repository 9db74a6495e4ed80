// The installer check over real CMS signatures made at run time: which
// signatures pass, and the log line each refusal leaves.
#include "OvSignTrust.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "OvTempDir.h"
#include "OvTestCodeSigner.h"
#include "OvTestLogCapture.h"

namespace {

// The validity end is an offset in seconds from now, 30 days by default; a negative one makes a
// certificate that has already expired.
OvTestCodeSigner::Options signTrustOptions(const std::string& commonName, bool codeSigning = true,
                                           long notAfter = 30L * 24 * 3600)
{
    OvTestCodeSigner::Options o;
    o.commonName = commonName;
    o.codeSigning = codeSigning;
    // The start must lie before the end: -60 gives a window from -3660 to -60, one hour long and
    // over for a minute.
    if (notAfter < 0)
        o.notBefore = notAfter - 3600;
    o.notAfter = notAfter;
    return o;
}

struct SignTrustCase {
    const char* name;
    // The signer of the offered signature; null: the pinned one.
    std::shared_ptr<OvTestCodeSigner> signer;
    // Pin the signer itself rather than the standard pinned certificate.
    bool pinSigner;
    // Turns the signed bytes into those written to disk; the signature is made over the unchanged
    // ones.
    std::function<std::string(const std::string&)> onDisk;
    // Signature bytes instead of a real signature, when set.
    const char* rawSignature;
    bool expected;
    const wchar_t* line;
};

} // namespace

TEST(OvSignTrustTest, AcceptsOnlyThePinnedCodeSignerByExactName)
{
    const OvTestCodeSigner pinned;
    const auto same = [](const std::string& b) { return b; };
    const auto own = [](const OvTestCodeSigner::Options& o) { return std::make_shared<OvTestCodeSigner>(o); };
    // Each refused case breaks one condition. Cases about the name, usage or expiry pin their own
    // signer, so that a certificate differing from the pin cannot be what refuses them.
    const std::vector<SignTrustCase> cases = {
        {"valid", nullptr, false, same, nullptr, true, L"Verification did not throw any exceptions."},
        {"name in other letter case", own(signTrustOptions("orvantide, inc.")), true, same, nullptr, false,
         L"Signer name doesn't match expected"},
        {"same name, another certificate", own(signTrustOptions("Orvantide, Inc.")), false, same, nullptr, false,
         L"WinVerifyTrust failed"},
        {"no code-signing usage", own(signTrustOptions("Orvantide, Inc.", false)), true, same, nullptr, false,
         L"WinVerifyTrust failed"},
        {"expired", own(signTrustOptions("Orvantide, Inc.", true, -60)), true, same, nullptr, false,
         L"WinVerifyTrust failed"},
        {"no name", own(signTrustOptions("")), true, same, nullptr, false,
         L"CertGetNameString failed with code CRYPT_E_NOT_FOUND"},
        {"a byte changed", nullptr, false,
         [](std::string b) {
             // Index 7 is the s of sh, so the file starts with #!/bin/Sh: same length, one bit
             // different.
             b[7] ^= 0x20;
             return b;
         },
         nullptr, false, L"WinVerifyTrust failed"},
        {"unsigned", nullptr, false, same, "", false, L"CryptQueryObject failed"},
        {"not CMS", nullptr, false, same, "-----BEGIN PKCS7-----", false, L"CryptQueryObject failed"},
    };
    const std::string bytes = "#!/bin/sh\necho installed\n";
    OvTempDir dir;
    for (const SignTrustCase& c : cases) {
        SCOPED_TRACE(c.name);
        const OvTestCodeSigner& signer = c.signer ? *c.signer : pinned;
        // The pointer is tested, not the text, so the empty string of the unsigned case is passed
        // on as an empty signature.
        const std::string signature = c.rawSignature ? std::string(c.rawSignature) : signer.sign(bytes);
        ovTestWriteFile(dir.file("installer"), c.onDisk(bytes));
        const int fd = ::open(dir.file("installer").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // The capture must exist before the check runs, and a new one for each case keeps an
        // earlier case's identical line from satisfying this one.
        OvTestLogCapture log(OvSignTrust::s_plog, 8);
        EXPECT_EQ(c.expected, OvSignTrust::verify(fd, signature,
                                                  c.pinSigner ? signer.certificatePem() : pinned.certificatePem(),
                                                  L"Orvantide, Inc."));
        ::close(fd);
        EXPECT_TRUE(log.contains(c.line));
        if (!c.expected) {
            // A refusal is thrown and caught inside verify, which logs both steps and returns
            // false; no exception reaches the caller.
            EXPECT_TRUE(log.contains(L"THROW: OvSignTrust::Exception: " + OvString(c.line)));
            EXPECT_TRUE(log.contains(L"Catched exception in Verification"));
        } else {
            EXPECT_TRUE(log.contains(L"The signing name is Orvantide, Inc."));
        }
    }
}

TEST(OvSignTrustTest, RefusesEveryInstallerWithoutAPin)
{
    const OvTestCodeSigner signer;
    OvTempDir dir;
    ovTestWriteFile(dir.file("installer"), "bytes");
    const int fd = ::open(dir.file("installer").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    OvTestLogCapture log(OvSignTrust::s_plog, 8);
    // The signature and content match here, so the empty pin alone causes the refusal: no pin
    // means that no signer is accepted, not that any is.
    EXPECT_FALSE(OvSignTrust::verify(fd, signer.sign("bytes"), std::string(), L"Orvantide, Inc."));
    ::close(fd);
    EXPECT_TRUE(log.contains(L"every installer is refused"));
}
