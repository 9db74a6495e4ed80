// Code-signing identities for tests, made with OpenSSL at run time: a test CA
// (one per process) issues signer certificates with the names, validity and
// key usage a test asks for, and signs bytes with them as a detached DER CMS
// message, the form an installer's signature is published in. No key is
// ever checked in.
#pragma once

#include <memory>
#include <string>

class OvTestCodeSigner {
public:
    struct Options {
        // Subject common name; empty leaves it out.
        std::string commonName = "Orvantide, Inc.";
        // Subject organisation; empty leaves it out.
        std::string organization;
        // With the extended key usage "code signing" (else "server auth").
        bool codeSigning = true;
        // Validity, in seconds from now.
        long notBefore = -3600;
        long notAfter = 30L * 24 * 3600;
    };

    // A new key and certificate issued by the process's test CA.
    explicit OvTestCodeSigner(const Options& options);
    OvTestCodeSigner();
    ~OvTestCodeSigner();
    OvTestCodeSigner(const OvTestCodeSigner&) = delete;
    OvTestCodeSigner& operator=(const OvTestCodeSigner&) = delete;

    // The signer certificate, PEM.
    const std::string& certificatePem() const { return m_certificatePem; }
    // A detached CMS signed-data message (DER) over bytes, with the signer's
    // certificate inside.
    std::string sign(const std::string& bytes) const;
    // The same over a file's bytes.
    std::string signFile(const std::string& path) const;

private:
    struct Keys;
    std::unique_ptr<Keys> m_keys;
    std::string m_certificatePem;
};
