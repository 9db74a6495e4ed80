// ovembed's file commands: the file module as the GUI's file tasks and
// transfer window use it. Included once by OvEmbedMain.cpp, after its text
// helpers and EmbedEvents.
//
//     cachesizes SMALL LARGE MAPPED  the client's setCacheSizes (before connect)
//     filesview               makes a files view on the session
//     fetch PATH KEY TARGET|- keep|replace
//                             requestFile of the version KEY of the group
//                             at PATH ("-": no target); ok 1, or ok 0
//                             status=N (N: -1 when none was written)
//     cancelfetch PATH KEY    ok <cancelFileRequest's result>
//     rates                   ok up=N down=N uptext=TEXT downtext=TEXT
//     transfers               ok <transfer status changes heard so far>
//     haslocal PATH KEY       ok 1 when the version has a local copy, else ok 0
//     replicate PATH FOLDER cache|skip
//                             replicateFileGroup of the group at PATH into
//                             the folder at FOLDER ("new": a new folder not
//                             saved, so without a path), the copy saved as
//                             its caller must: "ok null", or "ok path=P
//                             latest=KEY|- local=0|1 cache=FILE|- saved=0|1"
//                             of the copy
//
// Event lines:
//
//     fetched PATH KEY LOCALPATH  (requestComplete; on a core worker thread)
//     fetcherror PATH KEY CODE    (handleError)
#pragma once

#include <atomic>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "OvClient.h"
#include "OvExportedFileGroup.h"
#include "OvExportedFileInfo.h"
#include "OvExportedFolder.h"
#include "OvFactory.h"
#include "OvFileModule.h"
#include "OvFileRequestListener.h"
#include "OvFileTransferListener.h"
#include "OvFolderListener.h"
#include "OvFolderModule.h"
#include "OvFolderViews.h"
#include "OvSession.h"

namespace {

// One request's listener; kept until the program ends, as a request may
// still be answered after the command that made it.
class EmbedFetch : public OV::OvFileRequestListener {
public:
    EmbedFetch(EmbedEvents& events, const std::string& path, const std::string& key)
        : m_events(events), m_what(path + " " + key)
    {
    }
    void requestComplete(OV::OvFileGroup*, OV::OvFileInfo*, const wchar_t* localPath) override
    {
        m_events.add("fetched " + m_what + " " + fromApi(localPath));
    }
    void handleError(int code) override { m_events.add("fetcherror " + m_what + " " + std::to_string(code)); }

private:
    EmbedEvents& m_events;
    const std::string m_what;
};

class EmbedFiles : public OV::OvFileTransferListener, public OV::OvFolderListener {
public:
    explicit EmbedFiles(EmbedEvents& events) : m_events(events), m_module(OV::OvFactory::createFileModule())
    {
        if (m_module)
            m_module->setTransferListener(this);
    }
    ~EmbedFiles() override { close(); }

    OV::OvFileModule* module() const { return m_module.get(); }

    void transferStatusChanged() override { ++m_transfers; }

    // Before the client goes: the view lives on its session.
    void close()
    {
        if (m_view && m_folders)
            m_folders->removeFilesView(m_view);
        m_view = nullptr;
    }

    // False when the command is not one of these.
    bool handle(const std::string& command, std::istringstream& in, OV::OvClient& client,
                OV::OvFolderModule& folders, OV::OvSession* session)
    {
        std::string a, b, c, d;
        if (command == "cachesizes" && (in >> a >> b >> c)) {
            client.setCacheSizes(std::stoll(a), std::stoll(b), std::stoll(c));
            std::cout << "ok" << std::endl;
        } else if (command == "filesview") {
            m_folders = &folders;
            close();
            m_view = folders.createFilesView(this, session);
            std::cout << (m_view ? "ok" : "error no view") << std::endl;
        } else if (command == "fetch" && (in >> a >> b >> c >> d)) {
            fetch(a, b, c == "-" ? std::string() : c, d == "keep");
        } else if (command == "cancelfetch" && (in >> a >> b)) {
            std::unique_ptr<OV::OvFileGroup> file;
            std::unique_ptr<OV::OvFileInfo> version;
            if (!lookup(a, b, file, version))
                return true;
            std::cout << "ok " << m_module->cancelFileRequest(file.get(), version.get()) << std::endl;
        } else if (command == "rates") {
            std::cout << "ok up=" << m_module->getUploadRate() << " down=" << m_module->getDownloadRate()
                      << " uptext=" << fromApi(m_module->getUploadRateText())
                      << " downtext=" << fromApi(m_module->getDownloadRateText()) << std::endl;
        } else if (command == "haslocal" && (in >> a >> b)) {
            std::unique_ptr<OV::OvFileGroup> file;
            std::unique_ptr<OV::OvFileInfo> version;
            if (lookup(a, b, file, version))
                std::cout << "ok " << (version->hasLocalCopy() ? 1 : 0) << std::endl;
        } else if (command == "replicate" && (in >> a >> b >> c)) {
            replicate(a, b, c == "skip");
        } else if (command == "transfers") {
            std::cout << "ok " << m_transfers.load() << std::endl;
        } else {
            return false;
        }
        return true;
    }

private:
    bool lookup(const std::string& path, const std::string& key, std::unique_ptr<OV::OvFileGroup>& file,
                std::unique_ptr<OV::OvFileInfo>& version)
    {
        if (!m_view) {
            std::cout << "error no files view" << std::endl;
            return false;
        }
        m_view->addObject(toApi(path).c_str());
        file.reset(m_view->getFileGroup(toApi(path).c_str()));
        if (!file) {
            std::cout << "error no file group " << path << std::endl;
            return false;
        }
        version.reset(file->getFileInfo(toApi(key).c_str()));
        if (!version) {
            std::cout << "error no version " << key << std::endl;
            return false;
        }
        return true;
    }

    void replicate(const std::string& path, const std::string& folderPath, bool skipCache)
    {
        if (!m_view) {
            std::cout << "error no files view" << std::endl;
            return;
        }
        m_view->addObject(toApi(path).c_str());
        std::unique_ptr<OV::OvFileGroup> file(m_view->getFileGroup(toApi(path).c_str()));
        std::unique_ptr<OV::OvFolder> folder;
        if (folderPath == "new") {
            folder.reset(m_view->newFolder());
        } else {
            m_view->addObject(toApi(folderPath).c_str());
            folder.reset(m_view->getFolder(toApi(folderPath).c_str()));
        }
        if (!file || !folder) {
            std::cout << "error no " << (file ? "folder " + folderPath : "file group " + path) << std::endl;
            return;
        }
        std::unique_ptr<OV::OvFileGroup> copy(m_module->replicateFileGroup(file.get(), folder.get(), skipCache));
        if (!copy) {
            std::cout << "ok null" << std::endl;
            return;
        }
        const bool saved = copy->save();
        std::unique_ptr<OV::OvFileInfo> latest(copy->getLatestFileInfo());
        const std::string cache = latest ? takeApi(latest->getCachePath()) : std::string();
        std::cout << "ok path=" << fromApi(copy->getPath()) << " latest=" << (latest ? fromApi(latest->getKey()) : "-")
                  << " local=" << (latest && latest->hasLocalCopy() ? 1 : 0)
                  << " cache=" << (cache.empty() ? "-" : cache) << " saved=" << (saved ? 1 : 0) << std::endl;
    }

    void fetch(const std::string& path, const std::string& key, const std::string& target, bool keep)
    {
        std::unique_ptr<OV::OvFileGroup> file;
        std::unique_ptr<OV::OvFileInfo> version;
        if (!lookup(path, key, file, version))
            return;
        m_fetches.push_back(std::make_unique<EmbedFetch>(m_events, path, key));
        int status = -1;
        const bool pending = m_module->requestFile(file.get(), version.get(), toApi(target).c_str(), m_view,
                                                   m_fetches.back().get(), keep, &status);
        if (pending)
            std::cout << "ok 1" << std::endl;
        else
            std::cout << "ok 0 status=" << status << std::endl;
    }

    EmbedEvents& m_events;
    std::unique_ptr<OV::OvFileModule> m_module;
    OV::OvFolderModule* m_folders = nullptr;
    OV::OvFilesView* m_view = nullptr;
    std::vector<std::unique_ptr<EmbedFetch>> m_fetches;
    std::atomic<int> m_transfers{0};
};

} // namespace
