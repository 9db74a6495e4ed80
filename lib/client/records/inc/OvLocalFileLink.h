// Linking a version to a local file in place (not a copy in a cache): the
// version's content is then the file itself.
#pragma once

class OvFileInfo;
class OvPath;

// OvFileInfo::linkToFile with the file's "file://" storage key and the media
// type its name's extension gives. Throws OvIoException as linkToFile does,
// and for an empty path.
void ovLinkToLocalFile(OvFileInfo& info, const OvPath& path);
