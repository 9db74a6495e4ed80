// What the commands of ovtestclient share: the local volume mounted at "/"
// and the account's records under the user's working path, read and saved
// with a superuser's token. Called on the command thread.
#pragma once

#include <functional>
#include <string>

#include "OvAuthToken.h"
#include "OvString.h"

class OvDatastoreObject;
class OvVolume;

namespace ovtestclient {

OvAuthToken superToken();
OvVolume* localVolume();
// The user's working path; command names are relative to it.
OvString workingPath();
OvString pathOf(const std::string& name);
// The stored object NAME attached to object (a save then changes only what
// the caller changed), or false when it is missing, removed or of another
// kind.
bool loadObject(const std::string& name, OvDatastoreObject& object);
// Saves the object: "ok KEY", or the error line.
std::string saveObject(OvDatastoreObject& object, const OvString& key);
// Polls condition until it holds (true) or the time passes (false).
bool waitUntil(double seconds, const std::function<bool()>& condition, int pollMs = 1);

} // namespace ovtestclient
