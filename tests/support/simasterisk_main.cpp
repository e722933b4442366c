// simasterisk: the simulated Asterisk Manager Interface as a program of its
// own, for trying the daemon by hand or from scripts. It listens on
// 127.0.0.1 until it is stopped and prints "listening on 127.0.0.1:PORT".

#include "simulatedasterisk.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("simasterisk"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A simulated Asterisk Manager Interface on 127.0.0.1."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("TCP port (0: a free one)."),
                                        QStringLiteral("port"), QStringLiteral("5038"));
    const QCommandLineOption bannerOption(QStringLiteral("banner"), QStringLiteral("Greeting banner line."),
                                          QStringLiteral("text"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("Manager user name accepted."),
                                        QStringLiteral("name"), SimulatedAsterisk::defaultUserName());
    const QCommandLineOption secretOption(QStringLiteral("secret"), QStringLiteral("Manager secret accepted."),
                                          QStringLiteral("secret"), SimulatedAsterisk::defaultSecret());
    const QCommandLineOption playOption(
        QStringLiteral("play"),
        QStringLiteral("After each login, send the messages of this file (the form of the AMI captures)."),
        QStringLiteral("file"));
    const QCommandLineOption refuseOption(QStringLiteral("refuse-login"), QStringLiteral("Refuse every login."));
    const QCommandLineOption unscriptedOption(QStringLiteral("answer-unscripted"),
                                              QStringLiteral("Answer unknown actions with Asterisk's error."));
    parser.addOptions({portOption, bannerOption, userOption, secretOption, playOption, refuseOption, unscriptedOption});
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);

    SimulatedAsterisk asterisk;
    asterisk.setCredentials(parser.value(userOption), parser.value(secretOption));
    asterisk.setLoginRefused(parser.isSet(refuseOption));
    asterisk.setAnswerUnscripted(parser.isSet(unscriptedOption));

    QByteArray banner = SimulatedAsterisk::defaultBanner();
    if (parser.isSet(playOption)) {
        const QString script = SimulatedAsteriskScript::readCaptureFile(parser.value(playOption), &banner);
        if (script.isNull()) {
            err << "cannot read " << parser.value(playOption) << Qt::endl;
            return 1;
        }
        asterisk.setAfterLoginScript(script);
    }
    if (parser.isSet(bannerOption))
        banner = parser.value(bannerOption).toUtf8();
    asterisk.setBanner(banner);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        err << "invalid port " << parser.value(portOption) << Qt::endl;
        return 1;
    }
    if (!asterisk.listen(quint16(port))) {
        err << "cannot listen on 127.0.0.1:" << port << Qt::endl;
        return 1;
    }
    out << "listening on " << SimulatedAsterisk::host() << ':' << asterisk.port() << Qt::endl;

    QObject::connect(&asterisk, &SimulatedAsterisk::actionReceived, &app, [&out](const SimulatedAsteriskAction& action) {
        out << "connection " << action.connection() << ": action " << action.type() << Qt::endl;
    });
    return app.exec();
}
