#include "log/log.h"
#include "shell/appconstants.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QString name = QString::fromLatin1(argv[0]);
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    if (name == QLatin1String("kestrovane-debug"))
        name = QStringLiteral("kestrovane");
    AppConstants::setExecFile(name);

    QCoreApplication app(argc, argv);

    QTranslator qtTranslator;
    if (qtTranslator.load(QStringLiteral(":/translations/qt_") + QLocale::system().name()))
        QCoreApplication::installTranslator(&qtTranslator);
    QTranslator translator;
    if (translator.load(QStringLiteral(":/translations/kestrovane_") + QLocale::system().name()))
        QCoreApplication::installTranslator(&translator);

    AppConstants::settings();
    Log::openLog();

    const int status = app.exec();
    Log::closeLog();
    return status;
}
