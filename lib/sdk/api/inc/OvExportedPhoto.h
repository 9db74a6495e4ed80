// A photo: a file with a caption and a rotation.
#pragma once

#include "OvExportedFileGroup.h"

namespace OV {

class OvFileInfo;

class OvPhoto : public OvFileGroup {
public:
    virtual const wchar_t* getCaption() = 0;
    // '<' and '>' are stored as blanks.
    virtual void setCaption(const wchar_t* caption) = 0;
    virtual int getRotation() = 0;
    // Quarter turns, reduced modulo 4.
    virtual void setRotation(int quarterTurns) = 0;
    // Whether the photo carries edits; no rendering of edits is offered, so
    // always false.
    virtual bool isEdited() = 0;
    // The large rendering's version (new wrapper), or null.
    virtual OvFileInfo* getLargeImageFileInfo() = 0;
};

} // namespace OV
