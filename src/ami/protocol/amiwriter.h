#ifndef AMIWRITER_H
#define AMIWRITER_H

#include "ami/protocol/amiaction.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <utility>

// The one place where messages to Asterisk become wire text, and the one
// check every one of them passes: the numbered actions of the extensions,
// the login and the park transfer's Redirect alike.
//
// An action is written as "Action: <type>", then one "<key>: <value>" line
// per other header in key order (any key but exactly "Action" and
// "ActionID"; a lower-case "action" is an ordinary header), then
// "ActionID: <value>" last, also when the value is empty or absent. Keys and
// values are written verbatim; user values and the id never reach the wire.
// A message built outside the extension framework (the login, the park
// transfer's Redirect) is an ordered list of headers written in its order.
//
// Nothing is written for an action without a type, nor for a message with a
// carriage return, a line feed or a NUL character in any header name or
// value, nor for lines of which one is empty: such a character or line would
// end the header or the whole message early and let the rest pass for
// headers or for a second action of the sender's choosing. The whole message
// is refused; the refusal is logged to the main log as an "ERROR:" line
// naming the action type and the header (never the value), and the caller
// learns it from the empty result, sendAction()'s result and actionRefused().
//
// Lives in the manager thread; the static functions are safe from any thread.
class AmiWriter : public QObject
{
    Q_OBJECT

public:
    // Headers in the order they go on the wire; the first is "Action".
    using Headers = QList<std::pair<QString, QString>>;

    explicit AmiWriter(QObject* parent = nullptr);

    // The lines of `action` without line ends; empty when it is not written
    // (no type, or refused and logged).
    static QStringList actionLines(const AmiAction& action);
    // The lines of a message given header by header, in that order; empty
    // when `headers` is empty or refused (logged).
    static QStringList messageLines(const Headers& headers);
    // The bytes of one message on the wire: every line ended by CR LF, then
    // an empty line (CR LF), encoded as UTF-8. Empty when `lines` is empty, or
    // a line is empty or holds a carriage return, a line feed or a NUL
    // character (logged).
    static QByteArray wireBytes(const QStringList& lines);
    // wireBytes(actionLines(action)): the whole action, or nothing.
    static QByteArray wireBytes(const AmiAction& action);
    // wireBytes(messageLines(headers)): the whole message, or nothing.
    static QByteArray wireBytes(const Headers& headers);

public slots:
    // Emits linesWritten() with the action's lines and returns true; returns
    // false, and emits nothing, for an action without a type; returns false
    // and emits actionRefused() for a refused action.
    bool sendAction(const AmiAction& action);

signals:
    void linesWritten(const QStringList& lines);
    void actionRefused(const AmiAction& action);
};

#endif // AMIWRITER_H
