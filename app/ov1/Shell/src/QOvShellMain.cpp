#include "QOvShellApplication.h"
#include "QOvShellManager.h"

int main(int argc, char** argv)
{
    QOvShellApplication app(argc, argv);
    if (!app.shellManager()->start())
        return 1;
    return app.exec();
}
