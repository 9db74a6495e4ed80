/*
 * Turns a text command into album, share-list and share-request operations on the local volume,
 * and writes the answer to standard output. The handler parses the arguments, then either saves a
 * record through the shared record helpers or calls one of two private methods, which list the
 * share requests or share an album. Those two open their own session for each call on the task
 * manager the object was given, so no query results are kept between commands.
 */
#include "OvTestClientSharing.h"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "OvAlbum.h"
#include "OvCollection.h"
#include "OvDatastoreObject.h"
#include "OvDatastoreSession.h"
#include "OvPath.h"
#include "OvQuery.h"
#include "OvRefVector.h"
#include "OvResultAggregator.h"
#include "OvShareRecords.h"
#include "OvShareRequest.h"
#include "OvString.h"
#include "OvTestClientRecords.h"
#include "OvThreadTaskManager.h"

using namespace ovtestclient;

namespace {

// A path as the commands name it: relative to the working path when below it.
std::string sharingNameOf(const OvPath& path)
{
    // The trailing slash makes the match stop at a path component: with a working path of /u/1,
    // /u/1/a becomes "a", while /u/10/a stays whole. A name left whole still starts with '/',
    // which pathOf takes as it stands, so the printed name can be given back to a command.
    const OvString base = workingPath() + L"/";
    const OvString& text = path.getPath();
    if (text.compare(0, base.size(), base) == 0)
        return ovToOsString(text.substr(base.size()));
    return ovToOsString(text);
}

template <class Request>
std::string sharingRequestLine(const char* kind, const Request& request)
{
    std::string targets;
    // The comma goes in only once something precedes it: targets a and b give "a,b", and no
    // targets leave nothing after "targets=".
    for (const OvPath& target : request.getTargetPaths())
        targets += (targets.empty() ? "" : ",") + sharingNameOf(target);
    return std::string(kind) + " " + sharingNameOf(request.getPath()) + " recip=" +
           ovToOsString(request.getRecipName()) + " status=" + std::to_string(request.getStatusCode()) +
           " permset=" + ovToOsString(request.getPermSetKey()) + " targets=" + targets;
}

} // namespace

// Arguments are read inside the conditions, so a failed read falls through to the last branch and
// returns false before anything is written; the words already read stay consumed.
bool OvTestClientSharing::handle(const std::string& command, std::istream& in)
{
    std::string name, a, b;
    double seconds = 0;
    size_t count = 0;
    if (command == "savealbum" && (in >> name)) {
        OvAlbum album;
        album.setPath(OvPath(pathOf(name)));
        album.setSortRank(1);
        std::cout << saveObject(album, OvString()) << std::endl;
    } else if (command == "shareelem" && (in >> name >> a >> b)) {
        OvShareListElem element;
        element.setPath(OvPath(pathOf(name)));
        element.setRecipEmail(ovFromOsString(a));
        element.addMembership(OvPath(pathOf(b)),
                              OvCollection::getShareListName(OvCollection::kDefaultPermsKey),
                              OvRefVector::kRankSpacing, false);
        std::cout << saveObject(element, OvString()) << std::endl;
    } else if (command == "sharealbum" && (in >> name)) {
        std::string recipient;
        std::getline(in, recipient);
        // The read of the name stops at the blank after it, so just that one is dropped: two
        // blanks before Bob give " Bob".
        if (!recipient.empty() && recipient[0] == ' ')
            recipient.erase(0, 1);
        std::cout << shareAlbum(name, recipient) << std::endl;
    } else if (command == "sharerequests") {
        const std::vector<std::string> lines = shareRequests();
        for (const std::string& line : lines)
            std::cout << line << "\n";
        std::cout << "ok " << lines.size() << std::endl;
    } else if (command == "waitsharerequests" && (in >> count >> seconds)) {
        // Each check runs the whole query again, hence a poll of 20 ms rather than the default 1.
        // The first check comes before any pause, so a count of 0 succeeds at once.
        std::cout << (waitUntil(seconds, [&] { return shareRequests().size() >= count; }, 20) ? "ok"
                                                                                             : "error time-out")
                  << std::endl;
    } else {
        return false;
    }
    return true;
}

std::vector<std::string> OvTestClientSharing::shareRequests()
{
    OvDatastoreSession session(&m_queries);
    session.open(superToken());
    OvQuery query(&session, OvPath(workingPath()), 0);
    OvResultAggregator<OvDatastoreObject> results(&session);
    query.execute(&results, OvQuery::NOTIFY_LIVE);
    std::vector<std::string> lines;
    for (const auto& object : results.getResults()) {
        // Other kinds of object under the working path match neither cast and are skipped.
        if (const auto* add = dynamic_cast<const OvShareListAddRequest*>(object.get()))
            lines.push_back(sharingRequestLine("add", *add));
        else if (const auto* remove = dynamic_cast<const OvShareListRmvRequest*>(object.get()))
            lines.push_back(sharingRequestLine("remove", *remove));
    }
    session.close();
    return lines;
}

std::string OvTestClientSharing::shareAlbum(const std::string& name, const std::string& recipient)
{
    OvAlbum album;
    if (!loadObject(name, album))
        return "error no album " + name;
    // As the program's session is: on the local volume (requests saved
    // without a path get one of their own there), its default path the
    // user's, so that the user's own album is prepared for sharing.
    const OvPath defaultPath(workingPath());
    // The session gets the address of defaultPath, which is declared first and so destroyed after
    // it.
    OvDatastoreSession session(&m_queries, &defaultPath);
    session.setVolume(localVolume());
    session.open(superToken());
    OvAlbum::shareAlbums(ovFromOsString(recipient), OvString(), session, {&album});
    // Reached when shareAlbums returns without throwing; its outcome is not examined here.
    return "ok";
}
