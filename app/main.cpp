#include "app/CZolvApp.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    lumiq::CZolvApp theApp;
    return theApp.Run();
}
