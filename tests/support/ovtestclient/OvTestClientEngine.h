// The engine-facing commands of ovtestclient: this computer's workspace and
// the root folders of the account as the local folder sync engine meets
// them, and the commands that drive the engine itself. Each answers on
// standard output as the program's other commands do (data lines, then a
// last line that begins with "ok" or "error"); names are those of records
// under the user's working path (lower case, as record names are):
//
//     bindworkspace NAME       saves the workspace record NAME bound to this
//                              computer (its identity and local flag)
//     rootfolder NAME WS PATH [EXCLUDED...]  maps the root folder NAME (a new
//                              one when there is none) to PATH on the
//                              workspace WS and adds the excluded sub-paths;
//                              "error mapped already" when WS has a mapping
//     rootunmap NAME WS        takes the root folder out of the workspace WS
//     rootname NAME TEXT       gives the root folder NAME (a new one, mapped
//                              nowhere, when there is none) the display
//                              name TEXT, the rest of the line
//     roottype NAME TYPE       gives the root folder NAME (a new one, mapped
//                              nowhere, when there is none) the stored folder
//                              type TYPE (a number)
//     wsname NAME UNITS [TIMES]  gives the workspace NAME the display name
//                              UNITS (UTF-16 units, four hex digits each,
//                              any unit at all), repeated TIMES times
//     parent NAME              "ok FOLDER": the folder the object is a live
//                              child of
//     waitparent NAME FOLDER SECONDS  until the object is a child of FOLDER
//     recyclebin               "ok FOLDER": the user's recycle-bin folder
//     restore NAME FOLDER      the file group or folder NAME moved out of the
//                              recycle-bin folder into FOLDER, its deletion
//                              date cleared
//     opentemp NAME            flags the file group NAME for the temporary
//                              monitored area, as opening a file that has
//                              no local copy here does
//     rootinfo NAME [N SECONDS]  "map_ws WS PATH DISPLAY" per mapping (DISPLAY:
//                              where its portable form lies here, "-" for
//                              none), "map_ap WS TEXT" (lines joined with
//                              '|'), "vec_sf SUBPATH"; with N, once the root
//                              folder has N mappings
//     fsworkspace NAME         the workspace NAME (the stored one, else a new
//                              one) bound to this computer and saved: the
//                              workspace of this computer's roots from then
//                              on. Clients find their workspaces by name:
//                              two clients on one machine share its identity
//                              unless their configurations name their own
//     fsroot NAME PATH         maps the root folder NAME to PATH on that
//                              workspace: a new root folder when none is
//                              stored here, else this workspace's mapping
//                              added to the one that arrived from another
//                              computer; "error no workspace" before
//                              fsworkspace, "error mapped already" when the
//                              workspace maps it already
//
//     fsstart [SECONDS]        starts this computer's engine on the data
//                              directory and that workspace: "ok" once its
//                              start chain has run (up to SECONDS, 60 by
//                              default), else "error status N" (the start's
//                              status), "error failed at step N NAME" or
//                              "error starting"; "error no workspace" before
//                              fsworkspace
//     fshold STEP              the engine's start step STEP (1 to 3, 0:
//                              none) waits at its beginning until the
//                              engine stops (quit); before fsstart
//     fsheld SECONDS           "ok" once the held step waits there
//     fsstate                  "ok STATE": not started, starting, running,
//                              stopped or failed at step N NAME; once
//                              started, first
//                              "recochid N", the start's reconcile change id
//     fsdump                   the engine's audit dump, one line per line
//     fsidle SECONDS           "ok" once the engine holds no waiting event,
//                              retry or task and the sync manager no transfer
//     fsstop PATH              stops syncing the root at PATH
//     fsexclude PATH           excludes the folder PATH from its root
//     fsroots [N SECONDS]      "root PATH" per top-level root the engine
//                              links (folded); with N, once it links N
//     fsrecord PATH [SECONDS]  "record DSID KEY" and "stat fsid ID size N
//                              mtime T" when the engine keeps a record of
//                              the entry at PATH, then "ok"; with SECONDS,
//                              once it keeps one
//     fscut STEP FOLDER        the program ends (SIGKILL) once a placement
//                              of a download in FOLDER has done STEP:
//                              "release" (the content under its temporary),
//                              "link" (the old file linked to its backup) or
//                              "rename" (the content renamed over the file)
//     fsstubs PATH             "stub PATH" per stub record below the folder
//                              PATH (a download asked for that never landed)
//     fsrecords PATH           "record PATH" per record the engine keeps
//                              below the folder PATH (folded paths)
//     fsmessages               "message TITLE|TEXT|BUTTONS" per message the
//                              engine asked to show, oldest first
//     fsprobe start|stop       from start on, a task is put on the engine's
//                              thread every few milliseconds, one at a time;
//                              stop answers "ok MS COUNT": the longest any of
//                              them waited to run (what the thread was busy
//                              with before it: the rest of the task running
//                              and the tasks queued ahead) and how many ran
//
// Called on the command thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <string>

#include "OvPath.h"

class OvRootFolder;

class OvTestClientEngine {
public:
    OvTestClientEngine() = default;
    OvTestClientEngine(const OvTestClientEngine&) = delete;
    OvTestClientEngine& operator=(const OvTestClientEngine&) = delete;

    // Answers the command whose arguments follow in `in`; false, nothing
    // written, when it is none of these or its arguments do not parse.
    bool handle(const std::string& command, std::istream& in);
    // Where the engine keeps its database; set before fsstart.
    void setDataDirectory(const std::string& directory) { m_dataDirectory = directory; }

private:
    // change applied to the stored root folder NAME (a new one when there is
    // none), then saved: the answer line.
    std::string changeRootFolder(const std::string& name, const std::function<std::string(OvRootFolder&)>& change);
    // The root folder's mappings as this computer reads them, once it has
    // mappings of them (any number when mappings is the largest size_t).
    void printRootFolder(const std::string& name, size_t mappings, double seconds);
    std::string bindWorkspace(const std::string& name);
    // The path of the folder the object NAME is a live child of; empty when
    // it is none's or missing.
    static std::string folderOf(const std::string& name);

    class RecordingPublisher;
    class ThreadProbe;

    bool handleFs(const std::string& command, std::istream& in);
    void startEngine(double seconds);
    void dumpEngine();

    // The workspace of fsworkspace; empty before it.
    OvPath m_workspace;
    std::string m_dataDirectory;
    // Handed to the engine, which is never freed: released, never deleted.
    RecordingPublisher* m_publisher = nullptr;
    // Between fsprobe start and stop.
    std::shared_ptr<ThreadProbe> m_probe;
};
