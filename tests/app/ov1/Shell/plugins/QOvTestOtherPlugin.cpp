// A well-formed Qt plug-in of another interface. Loading it would run the
// constructor below, which leaves a mark in the environment: the shell's
// tests check that it is refused from its metadata, without being loaded.
#include <QObject>
#include <QtPlugin>

#include <cstdlib>

namespace {

struct QOvLoadMark
{
    QOvLoadMark() { setenv("OV_TEST_OTHER_PLUGIN_LOADED", "1", 1); }
} s_loadMark;

} // namespace

class QOvTestOtherPlugin : public QObject
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "com.orvantide.Interfaces.QOvOtherInterface/1.0")
};

#include "QOvTestOtherPlugin.moc"
