#ifndef SIMULATEDASTERISKCONSOLE_H
#define SIMULATEDASTERISKCONSOLE_H

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

class SimulatedAsterisk;
class SimulatedAsteriskDialer;
class SimulatedCallControl;

// The commands with which a controlling process drives a running simulated
// Asterisk (simasterisk reads them from its standard input, one a line):
//
//   play FILE   sends the messages of FILE (the form of the AMI captures, see
//               SimulatedAsteriskScript::readCaptureFile) unsolicited to every
//               connection that has logged in and is still open;
//               answers "played FILE to N connection(s)". With a call
//               control that follows the played channels, its channels
//               become live for the call-control actions
//   hostile KIND N
//               sends input no real Asterisk would to every logged-in open
//               connection: "line" N MiB without a line end; "follows" a
//               command's answer of N MiB that never ends; "noise" N MiB of
//               random bytes (NUL characters and line ends among them), then
//               an empty line; "events" N events with random names, headers
//               and values. Answers "sent B bytes to N connection(s)"; the
//               random bytes are the same at every run
//   dial ..., agent ...
//               the dialer calls' commands, with a dialer set (see
//               SimulatedAsteriskDialer)
//   drop        closes every open connection, as an Asterisk that goes away
//               does; answers "dropped N connection(s)"
//   refuse MS   the same, and takes no connection for MS milliseconds, as a
//               restarting Asterisk; answers "dropped N connection(s),
//               refusing for MS ms"
//   quit        answers "bye" and emits quitRequested()
//
// Blanks around a command are ignored, an empty line is no command (an empty
// answer). A file that cannot be read answers "error: cannot read FILE", any
// other line "error: unknown command: LINE". Relative paths are taken from the
// working directory.
//
// Lives in the thread of the SimulatedAsterisk it drives (the test or main
// thread) and follows its signals to know which connections are logged in,
// so it must exist before the clients log in.
class SimulatedAsteriskConsole : public QObject
{
    Q_OBJECT

public:
    explicit SimulatedAsteriskConsole(SimulatedAsterisk* asterisk, QObject* parent = nullptr);

    // Runs one command line and returns its answer (without line end); when
    // it returns, played bytes are handed to the connections' sockets.
    QString execute(const QString& line);

    // Connections logged in and still open, by their index.
    QSet<int> loggedInConnections() const { return m_loggedIn; }
    // The dialer that takes the "dial" and "agent" commands; not owned.
    void setDialer(SimulatedAsteriskDialer* dialer) { m_dialer = dialer; }
    // The call control whose live channels follow what is played
    // (SimulatedCallControl::followScript()); not owned, none by default.
    void setLiveChannels(SimulatedCallControl* control) { m_liveChannels = control; }

    // The bytes of "hostile KIND COUNT"; empty for an unknown kind.
    static QByteArray hostileInput(const QString& kind, int count);

signals:
    void quitRequested();

private:
    // Sends to every logged-in open connection, in connection order; their number.
    // Closes every connection; how many were open.
    qsizetype dropConnections();
    qsizetype sendToLoggedIn(const QByteArray& bytes);

    SimulatedAsterisk* m_asterisk;
    SimulatedAsteriskDialer* m_dialer = nullptr;
    SimulatedCallControl* m_liveChannels = nullptr;
    QSet<int> m_loggedIn;
    QSet<int> m_open;
};

#endif // SIMULATEDASTERISKCONSOLE_H
