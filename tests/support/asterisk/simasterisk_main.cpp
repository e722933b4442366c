// simasterisk: the simulated Asterisk Manager Interface as a program of its
// own, for trying the daemon by hand or from scripts and tests. It listens on
// 127.0.0.1 until it is stopped and prints "listening on 127.0.0.1:PORT".
//
// On standard output it then reports, one line each:
//   "connection N: action TYPE"   an action received on connection N
//   "connection N: raw TEXT"      with --raw, after it: the action's bytes as
//                                 received, as a C string literal
//   "connection N: logged in"     a login accepted on connection N
//   "connection N: closed"        connection N gone
// and the answer to every command read from standard input, one command a
// line (see SimulatedAsteriskConsole): "play FILE", "hostile KIND N", "drop",
// "refuse MS", "quit", and the dialer calls' "dial NUMBER OUTCOME", "agent answer PEER",
// "agent hangup PEER CAUSE", "agent noanswer|auto|manual PEER [MS]",
// "redirect lag MS" (see SimulatedAsteriskDialer). The end
// of standard input ends nothing; the program runs until "quit" or a signal.

#include "support/asterisk/simulatedasterisk.h"
#include "support/asterisk/simulatedasteriskconsole.h"
#include "support/asterisk/simulatedasteriskdialer.h"
#include "support/asterisk/simulatedasteriskpeers.h"
#include "support/asterisk/simulatedcallcontrol.h"
#include "support/asterisk/simulatedpbx.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <memory>

#include <cerrno>
#include <unistd.h>

namespace {

// Feeds the lines of standard input to the console, answering on `out`.
void readCommands(QSocketNotifier* notifier, QByteArray* pending, SimulatedAsteriskConsole* console, QTextStream* out)
{
    char buffer[4096];
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        // End of input (or an error): whatever is left is the last command.
        notifier->setEnabled(false);
        if (!pending->isEmpty())
            *pending += '\n';
    } else {
        pending->append(buffer, count);
    }
    qsizetype end;
    while ((end = pending->indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending->left(end));
        pending->remove(0, end + 1);
        const QString answer = console->execute(line);
        if (!answer.isEmpty())
            *out << answer << Qt::endl;
    }
}

// The bytes as a C string literal: printable ASCII as is, the rest escaped.
QByteArray quoted(const QByteArray& bytes)
{
    QByteArray text("\"");
    for (const char c : bytes) {
        switch (c) {
        case '\r': text += "\\r"; break;
        case '\n': text += "\\n"; break;
        case '\t': text += "\\t"; break;
        case '"': text += "\\\""; break;
        case '\\': text += "\\\\"; break;
        default:
            if (c >= 0x20 && c < 0x7f)
                text += c;
            else
                text += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
        }
    }
    return text + '"';
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("simasterisk"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated Asterisk Manager Interface on 127.0.0.1.\n"
                       "Commands on standard input, one a line: \"play FILE\" (send FILE's messages to every "
                       "logged-in connection), \"hostile line|follows|noise|events N\" (send input no Asterisk would), "
                       "\"drop\" (close every connection), \"quit\"."));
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
        QStringLiteral("After each login, send the messages of this file (the form of the AMI captures); "
                       "may be given more than once, the files are sent in order."),
        QStringLiteral("file"));
    const QCommandLineOption pbxOption(
        QStringLiteral("pbx"),
        QStringLiteral("Answer the status requests after login as an idle Asterisk 11.25.3 with SIP devices 100, "
                       "101 and 102 and the queue sales (the set-up of the scripts in tests/data/calls), and answer the "
                       "call-control actions (Originate from a device, Hangup, Monitor, StopMonitor, SetVar)."));
    const QCommandLineOption agentDevicesOption(
        QStringLiteral("agent-devices"),
        QStringLiteral("With --pbx: this many more SIP devices, 200 and on, for agents."), QStringLiteral("count"),
        QStringLiteral("0"));
    const QCommandLineOption registeredAgentsOption(
        QStringLiteral("registered-agents"),
        QStringLiteral("With --agent-devices: those devices are listed reachable (registered) at every login."));
    const QCommandLineOption detailsDelayOption(
        QStringLiteral("details-delay"),
        QStringLiteral("With --pbx: answer each request for a device's details (SIPshowPeer) this many "
                       "milliseconds late, as a slow PBX does."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption rawOption(QStringLiteral("raw"),
                                       QStringLiteral("Report the bytes of every action received, too."));
    const QCommandLineOption refuseOption(QStringLiteral("refuse-login"), QStringLiteral("Refuse every login."));
    const QCommandLineOption unscriptedOption(QStringLiteral("answer-unscripted"),
                                              QStringLiteral("Answer unknown actions with Asterisk's error."));
    const QCommandLineOption liveChannelsOption(
        QStringLiteral("live-channels"),
        QStringLiteral("With --pbx: the channels of the played files and of the dialer calls are live for the "
                       "call-control actions from their Newchannel to their Hangup."));
    const QCommandLineOption lateDeviceOption(
        QStringLiteral("late-device"),
        QStringLiteral("With --pbx: a SIP device in context from-internal that SIPshowPeer describes but the list "
                       "of SIP peers leaves out, as one added to the configuration after a client logged in; may be "
                       "given more than once."),
        QStringLiteral("name"));
    parser.addOptions(
        {portOption, bannerOption, userOption, secretOption, playOption, pbxOption, agentDevicesOption, rawOption,
         refuseOption, unscriptedOption});
    parser.addOption(lateDeviceOption);
    parser.addOption(liveChannelsOption);
    parser.addOption(detailsDelayOption);
    parser.addOption(registeredAgentsOption);
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);

    SimulatedAsterisk asterisk;
    asterisk.setCredentials(parser.value(userOption), parser.value(secretOption));
    asterisk.setLoginRefused(parser.isSet(refuseOption));
    asterisk.setAnswerUnscripted(parser.isSet(unscriptedOption));
    std::unique_ptr<SimulatedCallControl> callControl;
    if (parser.isSet(pbxOption)) {
        SimulatedPbx::install(asterisk, parser.value(agentDevicesOption).toInt(),
                              parser.isSet(registeredAgentsOption));
        callControl = std::make_unique<SimulatedCallControl>(asterisk);
        asterisk.setAnswerDelay(QStringLiteral("SIPshowPeer"), parser.value(detailsDelayOption).toInt());
        for (const QString& name : parser.values(lateDeviceOption)) {
            SimulatedAsteriskPeer peer;
            peer.channelType = QStringLiteral("SIP");
            peer.name = name;
            peer.context = QStringLiteral("from-internal");
            peer.callerIdNumber = name;
            peer.status = QStringLiteral("OK (4 ms)");
            asterisk.setReply(QStringLiteral("SIPshowPeer"), SimulatedAsteriskPeers::sipShowPeerAnswer(peer),
                              {{QStringLiteral("Peer"), name}});
        }
    }

    QByteArray banner = SimulatedAsterisk::defaultBanner();
    if (parser.isSet(playOption)) {
        QString scripts;
        for (const QString& file : parser.values(playOption)) {
            const QString script = SimulatedAsteriskScript::readCaptureFile(file, &banner);
            if (script.isNull()) {
                err << "cannot read " << file << Qt::endl;
                return 1;
            }
            scripts += script + QLatin1Char('\n');
        }
        asterisk.setAfterLoginScript(scripts);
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

    SimulatedAsteriskConsole console(&asterisk);
    SimulatedAsteriskDialer dialer(&asterisk);
    console.setDialer(&dialer);
    if (callControl && parser.isSet(liveChannelsOption)) {
        console.setLiveChannels(callControl.get());
        dialer.setLiveChannels(callControl.get());
    }
    QObject::connect(&console, &SimulatedAsteriskConsole::quitRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const bool raw = parser.isSet(rawOption);
    QObject::connect(&asterisk, &SimulatedAsterisk::actionReceived, &app,
                     [&out, raw](const SimulatedAsteriskAction& action) {
                         out << "connection " << action.connection() << ": action " << action.type() << Qt::endl;
                         if (raw)
                             out << "connection " << action.connection() << ": raw " << quoted(action.raw())
                                 << Qt::endl;
                     });
    QObject::connect(&asterisk, &SimulatedAsterisk::loggedIn, &app,
                     [&out](int connection) { out << "connection " << connection << ": logged in" << Qt::endl; });
    QObject::connect(&asterisk, &SimulatedAsterisk::clientDisconnected, &app,
                     [&out](int connection) { out << "connection " << connection << ": closed" << Qt::endl; });

    if (!asterisk.listen(quint16(port))) {
        err << "cannot listen on 127.0.0.1:" << port << Qt::endl;
        return 1;
    }
    out << "listening on " << SimulatedAsterisk::host() << ':' << asterisk.port() << Qt::endl;

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app,
                     [&] { readCommands(&input, &pending, &console, &out); });
    return app.exec();
}
