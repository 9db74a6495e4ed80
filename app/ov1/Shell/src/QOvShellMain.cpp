#include <cstdio>

#include <QLocale>
#include <QTranslator>

#include "QOvShellApplication.h"
#include "QOvShellManager.h"

namespace {

// Every Qt message goes to standard error, one line each.
void shellMessageHandler(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

// The translator is installed only when a translation of the locale loads.
void installTranslator(QOvShellApplication& app, QTranslator& translator)
{
    QString locale = app.argument(QStringLiteral("locale"));
    if (!locale.isEmpty())
        QLocale::setDefault(QLocale(locale));
    else
        locale = QLocale::system().name();
    if (translator.load(QStringLiteral(":/translations/orvantide_files_") + locale + QStringLiteral(".qm")))
        app.installTranslator(&translator);
}

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(shellMessageHandler);
    ov1RegisterShellMetaTypes();
    QOvShellApplication app(argc, argv);
    QTranslator translator;
    installTranslator(app, translator);
    if (!app.shellManager()->start())
        return 1;
    return app.exec();
}
