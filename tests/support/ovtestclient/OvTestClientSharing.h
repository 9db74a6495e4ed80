// The sharing commands of ovtestclient: albums and share-list elements as
// another client of the account files them, and the share requests as the
// service receives them. Answers as the
// program's other commands do (data lines, then a last line that begins
// with "ok" or "error"); names are those of records under the user's
// working path:
//
//     savealbum NAME           a new album NAME (sort rank 1), saved
//     shareelem NAME ADDRESS ALBUM  the share-list element NAME naming the
//                              recipient ADDRESS, a member of the album's
//                              default share list
//     sharealbum ALBUM RECIPIENT  shares the stored album ALBUM with
//                              RECIPIENT (the rest of the line, blanks
//                              kept) as the sharing module does
//     sharerequests            "add|remove NAME recip=R status=N
//                              permset=K targets=A[,B..]" per live share
//                              request, targets named as commands name them
//     waitsharerequests N SECONDS  until at least N are listed
#pragma once

#include <istream>
#include <string>
#include <vector>

class OvThreadTaskManager;

class OvTestClientSharing {
public:
    // queries: the task manager of the command thread's sessions.
    explicit OvTestClientSharing(OvThreadTaskManager& queries) : m_queries(queries) {}
    OvTestClientSharing(const OvTestClientSharing&) = delete;
    OvTestClientSharing& operator=(const OvTestClientSharing&) = delete;

    // Answers the command whose arguments follow in `in`; false, nothing
    // written, when it is none of these or its arguments do not parse.
    bool handle(const std::string& command, std::istream& in);

private:
    std::vector<std::string> shareRequests();
    std::string shareAlbum(const std::string& album, const std::string& recipient);

    OvThreadTaskManager& m_queries;
};
