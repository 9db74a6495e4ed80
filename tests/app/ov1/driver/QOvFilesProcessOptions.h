#pragma once

#include <QString>
#include <QStringList>

#include "OvTestGui.h"

// The built program with the Files plug-in, the test driver and this
// build's artifacts folder: what every Files case of the real program
// starts.
inline OvTestGui::Options filesProcessOptions()
{
    OvTestGui::Options options;
    options.program = QStringLiteral(OV1_SHELL_PROGRAM);
    options.modules = QStringList{QStringLiteral(OV1_FILES_MODULE)};
    options.driver = QStringLiteral(OV1_GUI_DRIVER);
    options.artifacts = QStringLiteral(OV1_TEST_ARTIFACTS_DIR);
    return options;
}
