/*
 * Checks detached signatures over file contents against a pinned certificate, using signers made
 * during the run. A table of cases supplies the bytes on disk, the signature and the pin as
 * functions, and each row goes through one helper that writes the bytes to a temporary file. The
 * helper runs the plain check and the check that also makes a sealed copy on the same descriptor,
 * and expects both to agree. A last test shows that the descriptor's read offset plays no part in
 * the result.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "OvPlatformProcess.h"
#include "OvPlatformSignature.h"
#include "OvTempDir.h"
#include "OvTestCodeSigner.h"

namespace {

struct SignatureCase {
    const char* name;
    // The signature offered for the installer's bytes, the bytes on disk
    // and the pinned certificate.
    std::function<std::string(const std::string& bytes)> signature;
    std::function<std::string(const std::string& bytes)> onDisk;
    std::function<std::string()> pinned;
    // The step the check is expected to end at. signerName below is compared only when this is
    // kVerified.
    ovplatform::SignatureStep step;
    const char* signerName;
};

// The signature and the pin of a case are fetched by separate calls and match only because both
// come from this one object.
const OvTestCodeSigner& pinnedSigner()
{
    static const OvTestCodeSigner* s = new OvTestCodeSigner(); // kept until process exit
    return *s;
}

// Makes a new signer on each call. With default options it carries the pinned signer's name but a
// certificate of its own, which is what the case of the same name needs.
std::string signedBy(const OvTestCodeSigner::Options& options, const std::string& bytes)
{
    return OvTestCodeSigner(options).sign(bytes);
}

// Checks bytes and signature with the pinned certificate, through a file.
ovplatform::SignatureCheck checkOnDisk(const std::string& onDisk, const std::string& signature,
                                       const std::string& pinned)
{
    OvTempDir dir;
    ovTestWriteFile(dir.file("installer"), onDisk);
    const int fd = ::open(dir.file("installer").c_str(), O_RDONLY | O_CLOEXEC);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void.
    EXPECT_GE(fd, 0);
    const ovplatform::SignatureCheck check = ovplatform::checkDetachedSignature(fd, signature, pinned);
    // The check made while sealing a copy comes to the same result, over a
    // copy that holds the bytes checked.
    ovplatform::SignatureCheck sealedCheck;
    const int sealed = ovplatform::makeCheckedSealedCopy(fd, "checked", signature, pinned, sealedCheck);
    ::close(fd);
    EXPECT_EQ(check.step, sealedCheck.step) << sealedCheck.reason;
    EXPECT_EQ(check.signerName, sealedCheck.signerName);
    // A copy comes back for every other step, kNotTrusted and kNoName included. A valid descriptor
    // therefore does not mean the signature was accepted; only the step tells that.
    if (check.step != ovplatform::SignatureStep::kUnreadable && check.step != ovplatform::SignatureStep::kNoSigner) {
        EXPECT_TRUE(ovplatform::isSealed(sealed));
        // One byte more than expected is asked for, so a copy that is too long shows up in the
        // count: for 100017 bytes the read asks for 100018 and must get 100017.
        std::string copy(onDisk.size() + 1, '\0');
        EXPECT_EQ(static_cast<ssize_t>(onDisk.size()), ::pread(sealed, &copy[0], copy.size(), 0));
        copy.resize(onDisk.size());
        EXPECT_EQ(onDisk, copy);
    } else {
        EXPECT_EQ(-1, sealed);
    }
    if (sealed >= 0)
        ::close(sealed);
    return check;
}

} // namespace

TEST(OvPlatformSignatureTest, ChecksSignerPinValidityUsageAndBytes)
{
    using ovplatform::SignatureStep;
    const auto same = [](const std::string& b) { return b; };
    const auto pin = [] { return pinnedSigner().certificatePem(); };
    const auto byPin = [](const std::string& b) { return pinnedSigner().sign(b); };
    // Both returned functions share the signer through the shared pointer, so it lives as long as
    // either of them and the signature matches the pin.
    const auto byOwnPin = [](OvTestCodeSigner::Options o) {
        // A signer that is also the pinned certificate.
        auto signer = std::make_shared<OvTestCodeSigner>(o);
        return std::make_pair([signer](const std::string& b) { return signer->sign(b); },
                              [signer] { return signer->certificatePem(); });
    };
    OvTestCodeSigner::Options orgOnly;
    orgOnly.commonName.clear();
    orgOnly.organization = "Orvantide, Inc.";
    OvTestCodeSigner::Options nameless;
    nameless.commonName.clear();
    OvTestCodeSigner::Options notForCode;
    notForCode.codeSigning = false;
    OvTestCodeSigner::Options expired;
    // Offsets in seconds from the present: this certificate ran from two days ago to one day ago,
    // and the one below starts in a day.
    expired.notBefore = -2 * 24 * 3600;
    expired.notAfter = -24 * 3600;
    OvTestCodeSigner::Options notYet;
    notYet.notBefore = 24 * 3600;
    notYet.notAfter = 2 * 24 * 3600;
    const auto org = byOwnPin(orgOnly);
    const auto noName = byOwnPin(nameless);
    const auto server = byOwnPin(notForCode);
    const auto old = byOwnPin(expired);
    const auto future = byOwnPin(notYet);

    // The usage and validity cases pin the signer's own certificate, so a mismatch with the pin
    // cannot be what refuses them.
    const std::vector<SignatureCase> cases = {
        {"valid", byPin, same, pin, SignatureStep::kVerified, "Orvantide, Inc."},
        {"organisation when no common name", org.first, same, org.second, SignatureStep::kVerified,
         "Orvantide, Inc."},
        {"no name at all", noName.first, same, noName.second, SignatureStep::kNoName, ""},
        {"same name, another certificate",
         [](const std::string& b) { return signedBy(OvTestCodeSigner::Options(), b); }, same, pin,
         SignatureStep::kNotTrusted, ""},
        {"no code-signing usage", server.first, same, server.second, SignatureStep::kNotTrusted, ""},
        {"expired", old.first, same, old.second, SignatureStep::kNotTrusted, ""},
        {"not yet valid", future.first, same, future.second, SignatureStep::kNotTrusted, ""},
        {"a byte changed", byPin,
         [](std::string b) {
             // Flips the lowest bit of the middle byte. With 100017 bytes that is index 50008,
             // inside the run of x, where an 'x' becomes a 'y' and the length stays the same.
             b[b.size() / 2] ^= 1;
             return b;
         },
         pin, SignatureStep::kNotTrusted, ""},
        {"signature of other bytes", [](const std::string&) { return pinnedSigner().sign("other bytes"); }, same,
         pin, SignatureStep::kNotTrusted, ""},
        {"bytes cut short", byPin, [](const std::string& b) { return b.substr(0, b.size() - 1); }, pin,
         SignatureStep::kNotTrusted, ""},
        {"unsigned", [](const std::string&) { return std::string(); }, same, pin, SignatureStep::kUnreadable, ""},
        {"not CMS", [](const std::string&) { return std::string("MZ\x90\0 not a signature", 20); }, same, pin,
         SignatureStep::kUnreadable, ""},
        {"pinned certificate unreadable", byPin, same, [] { return std::string("-----BEGIN CERT"); },
         SignatureStep::kUnreadable, ""},
    };
    std::string bytes = "#!/bin/sh\nexit 0\n";
    bytes.append(100000, 'x');
    for (const SignatureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ovplatform::SignatureCheck check = checkOnDisk(c.onDisk(bytes), c.signature(bytes), c.pinned());
        EXPECT_EQ(c.step, check.step) << check.reason;
        // A failed check has to give a reason, and the empty names in the table are not compared.
        if (c.step == SignatureStep::kVerified)
            EXPECT_EQ(c.signerName, check.signerName);
        else
            EXPECT_FALSE(check.reason.empty());
    }
}

TEST(OvPlatformSignatureTest, ReadsFromTheStartWhateverTheOffset)
{
    OvTempDir dir;
    const std::string bytes(300000, 'q');
    ovTestWriteFile(dir.file("f"), bytes);
    const int fd = ::open(dir.file("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // A check that read on from the current offset would see only 299000 of the 300000 bytes, and
    // the signature would not match.
    ASSERT_EQ(1000, ::lseek(fd, 1000, SEEK_SET));
    EXPECT_EQ(ovplatform::SignatureStep::kVerified,
              ovplatform::checkDetachedSignature(fd, pinnedSigner().sign(bytes), pinnedSigner().certificatePem()).step);
    ::close(fd);
}
