#ifndef AMICAPTURE_H
#define AMICAPTURE_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// A recording of what an Asterisk server sent on one manager connection, as
// kept in tests/data/ami-captures/. The file is the wire text, one message
// per block, with annotation lines starting with "#":
//   "# banner: <banner line>"   the greeting line of the connection;
//   "# t=+<seconds>s"           the arrival time of the message that follows;
//   "# scenario <text>"         what the server was doing from here on.
// Lines are ended by a bare line feed in the file; on the wire they were
// ended by CR LF.
class AmiCapture
{
public:
    struct Message {
        QStringList lines;    // the wire lines of the message, without line ends
        double time = 0;      // seconds since the connection was opened
        QString scenario;     // the scenario in force, empty before the first
        int fileLine = 0;     // line number (1-based) of the message's first line
    };

    // The path of a capture file shipped with the tests, e.g.
    // AmiCapture::path("asterisk-11.25.3-session.txt").
    static QString path(const QString& fileName);

    // Reads a capture file; false (with `error` set) when it cannot be read
    // or wire text comes before any "# t=" line. A message runs from its
    // "# t=" line to the next annotation line, less its trailing empty lines.
    bool load(const QString& filePath, QString* error = nullptr);

    QString banner() const { return m_banner; }
    const QList<Message>& messages() const { return m_messages; }
    // Every wire line after the banner, each ended by CR LF, each message
    // followed by an empty line: the bytes a reader sees after the login.
    QByteArray wireBytes() const;
    // The first message carrying the line "ActionID: <actionId>", as a script
    // in the text form of SimulatedAsteriskScript without that line, so that
    // it answers whatever action it is given to; null when there is none.
    QString answerScript(const QString& actionId) const;

private:
    QString m_banner;
    QList<Message> m_messages;
};

#endif // AMICAPTURE_H
