#include <QJsonObject>
#include <QPluginLoader>
#include <QTest>

#include "QOvGuiTest.h"
#include "QOvModuleInterface.h"

class QOvFilesModuleTest : public QObject
{
    Q_OBJECT
private slots:
    // The built library as the shell loads it: the module id in its metadata,
    // one root object that is the Files module and answers the module
    // interface, named "Files".
    void pluginLoadsAsTheFilesModule()
    {
        QPluginLoader loader(QStringLiteral(OV1_FILES_PLUGIN));
        QCOMPARE(loader.metaData().value(QStringLiteral("IID")).toString(), QStringLiteral(QOvModuleInterface_iid));
        QObject* root = loader.instance();
        QVERIFY2(root, qPrintable(loader.errorString()));
        QCOMPARE(root->metaObject()->className(), "QOvFilesModule");
        auto* module = qobject_cast<QOvModuleInterface*>(root);
        QVERIFY(module);
        QCOMPARE(module->name(), QStringLiteral("Files"));
        // One object for the whole run, however often the shell asks.
        QCOMPARE(QPluginLoader(QStringLiteral(OV1_FILES_PLUGIN)).instance(), root);
    }
};

OV1_GUI_TEST(QOvFilesModuleTest)
#include "QOvFilesModuleTest.moc"
