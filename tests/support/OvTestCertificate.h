// A self-signed certificate and its private key for SSL tests, made with
// OpenSSL when first asked for and written as PEM files into a temporary
// directory that goes with the process. No key is ever checked in.
#pragma once

#include <string>
#include <utility>

class OvTestCertificate {
public:
    // The process's one test certificate (for "localhost" and 127.0.0.1).
    static const OvTestCertificate& instance();

    const std::string& certificateFile() const { return m_certificateFile; }
    const std::string& privateKeyFile() const { return m_privateKeyFile; }

    // Loads certificate and key into ACE's process-wide SSL context, which
    // every SSL stream uses unless given another. Once per process.
    static void installInAceContext();

    // Another self-signed certificate for host name (and 127.0.0.1), valid
    // from notBefore to notAfter seconds from now, written with its key as
    // <directory>/<stem>.pem and <directory>/<stem>-key.pem; returns both
    // paths. For tests that need a wrong or an expired certificate.
    static std::pair<std::string, std::string> writeSelfSigned(const std::string& directory, const std::string& stem,
                                                               const std::string& hostName, long notBefore,
                                                               long notAfter);

private:
    OvTestCertificate();

    std::string m_directory;
    std::string m_certificateFile;
    std::string m_privateKeyFile;
};
