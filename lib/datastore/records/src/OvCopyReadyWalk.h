// The walk both copy-readiness operators make over a file group record.
#pragma once

#include <functional>

class OvFileInfo;
class OvRecord;

// Whether any version of the file group stored in record passes match, in
// the order of OvFileGroup::nextFileInfo. False for a record that does not
// load as a file group.
bool ovAnyCopyVersion(const OvRecord& record, const std::function<bool(const OvFileInfo&)>& match);
