// A client's start over a local volume in a directory, in the order the
// start-up runs it: the saved-login store, the login handler, the local
// volume (Berkeley DB, volume id 7) mounted at "/", then datastore access.
// The login manager is process-wide, so a test runs one client per process
// and a restart is a second child process over the same directory.
#pragma once

#include <string>

class OvLocalVolume;
class OvLoginHandler;

// handler: not owned, installed in the login manager. The volume belongs to
// the volume manager.
OvLocalVolume* ovTestStartSavedLoginClient(const std::string& envDir, OvLoginHandler& handler);
// Closes the login manager's session and drops the volumes.
void ovTestStopSavedLoginClient();
