// What the event filter's and consolidator's tests share: events written as
// their describe text without quotes ("move|data /A /B"), and the text of an
// audit dump written by a callback.
#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "OvAuditDump.h"
#include "OvFsEvent.h"
#include "OvTempDir.h"

// "<type text> <path> [<path>]": a delete or edit/add names its one path, a
// move its source and destination. time: the current time when negative.
inline std::unique_ptr<OvFsEvent> ovTestFsEvent(const std::string& spec, int64_t time = -1)
{
    auto event = std::make_unique<OvFsEvent>();
    std::istringstream in(spec);
    std::string type, first, second;
    in >> type >> first >> second;
    const std::string op = type.substr(0, type.find('|'));
    event->flags = op == "delete" ? OvFsEvent::kDelete : op == "add" ? OvFsEvent::kAdd
                 : op == "move"   ? OvFsEvent::kMove   : OvFsEvent::kEdit;
    if (type.find("|data") != std::string::npos)
        event->flags |= OvFsEvent::kData;
    if (type.find("|xattr") != std::string::npos)
        event->flags |= OvFsEvent::kXattr;
    if (op == "delete" || op == "move")
        event->src = ovFromOsString(first);
    if (op == "move")
        event->dst = ovFromOsString(second);
    else if (op != "delete")
        event->dst = ovFromOsString(first);
    if (time >= 0)
        event->time = time;
    return event;
}

// The describe text of the spec's event, or "" for an event that is gone.
inline std::string ovTestDescribe(const OvFsEvent& event)
{
    return event.flags == 0 ? std::string() : ovToOsString(event.describe());
}

inline std::string ovTestDumpText(const std::function<void(OvAuditDump&)>& write)
{
    OvTempDir dir;
    const std::string path = dir.file("audit.xml");
    {
        OvAuditDump dump;
        if (!dump.begin(ovFromOsString(path)))
            return std::string();
        write(dump);
    }
    return ovTestReadFile(path);
}
