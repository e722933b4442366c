#ifndef SIMULATEDASTERISKSCRIPT_H
#define SIMULATEDASTERISKSCRIPT_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The text form in which tests write what the simulated Asterisk says, and its
// translation into wire bytes as Asterisk 11 sends them.
//
// A script is one or more messages separated by empty lines, each line ended
// by "\n" (a "\r" before it is ignored):
//
//     Response: Success
//     Message: Authentication accepted
//
//     Event: Hangup
//     Privilege: call,all
//     Channel: SIP/100-00000001
//
// On the wire every line ends with "\r\n" and every message with an empty
// line. The text "${ActionID}" anywhere stands for the ActionID of the action
// being answered; when that action carried none (or the script is sent
// unsolicited) every line holding the placeholder is left out, as Asterisk
// writes no ActionID line then. A response (first line "Response: ...")
// without an ActionID line of its own gets one as its second line, as
// Asterisk puts it, when the answered action carried an ActionID.
//
// Command output: a message whose first line is "Response: Follows" runs up to
// the line "--END COMMAND--", empty lines included. Its header lines
// (Privilege, ActionID) end with "\r\n"; the output lines end with a bare
// "\n", as Asterisk copies its console output unchanged; the end marker is
// followed by "\r\n" and the empty line. Its ActionID goes after the
// Privilege line.
class SimulatedAsteriskScript
{
public:
    SimulatedAsteriskScript() = delete;

    static QByteArray toWire(const QString& script, const QString& actionId = QString());

    // The answer to an action "Command" as Asterisk 11 writes it, with the
    // given console output lines.
    static QString commandResponse(const QStringList& output);

    // A file in the form of the shared AMI captures: "#" lines are comments
    // (the line "# banner: TEXT" gives the banner), the rest is the wire text
    // of one message after the other. Returns the messages as a script,
    // without the capture's own answer to its login (the simulated Asterisk
    // answers the login itself). Null when the file cannot be read.
    static QString readCaptureFile(const QString& path, QByteArray* banner = nullptr);
};

#endif // SIMULATEDASTERISKSCRIPT_H
