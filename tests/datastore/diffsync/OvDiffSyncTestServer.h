// An ovserver that serves file channels (OvFileChannelTestServer) with its
// differential sync role on, and the helpers the end-to-end tests of
// differential uploads share: files of given bytes, the file key of an
// answer, and what to print when a step fails.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "OvFileChannelTestServer.h"
#include "OvTempDir.h"
#include "OvTestClient.h"

class OvDiffSyncTestServer : public OvFileChannelTestServer {
public:
    OvDiffSyncTestServer() : OvFileChannelTestServer(serviceOptions()) {}

    static OvTestServer::Options serviceOptions()
    {
        OvTestServer::Options options = OvFileChannelTestServer::options();
        options.extraConfig += "<diff_sync_service enabled=\"true\"/>";
        return options;
    }

    std::string diagnostics(const OvTestClient& client)
    {
        return "--- server\n" + server().output() + "--- client\n" + client.log();
    }

    // A file of the test's own folder holding bytes; its path.
    std::string writeFile(const std::string& name, const std::string& bytes)
    {
        std::ofstream(m_files.file(name), std::ios::binary | std::ios::trunc) << bytes;
        return m_files.file(name);
    }

    // "ok KEY" of a command that answers with a file key: the key.
    static std::string keyOf(const std::vector<std::string>& answer)
    {
        const std::string& last = answer.back();
        return last.compare(0, 3, "ok ") == 0 ? last.substr(3) : std::string();
    }

protected:
    OvTempDir m_files;
};
