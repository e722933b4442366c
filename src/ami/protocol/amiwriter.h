#ifndef AMIWRITER_H
#define AMIWRITER_H

#include "ami/protocol/amiaction.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

// The one place where actions become wire text.
//
// An action is written as "Action: <type>", then one "<key>: <value>" line
// per other header in key order (any key but exactly "Action" and
// "ActionID"; a lower-case "action" is an ordinary header), then
// "ActionID: <value>" last, also when the value is empty or absent. Keys and
// values are written verbatim; user values and the id never reach the wire.
//
// Nothing is written for an action without a type, nor for an action with a
// carriage return, a line feed or a NUL character in any header name or
// value: such a character would end the line early and let the rest of the
// value pass for headers or for a second action. The refusal is logged to the
// main log as an "ERROR:" line naming the action type and the header (never
// the value), and the caller learns it from sendAction()'s result and from
// actionRefused().
//
// Lives in the manager thread; the static functions are safe from any thread.
class AmiWriter : public QObject
{
    Q_OBJECT

public:
    explicit AmiWriter(QObject* parent = nullptr);

    // The lines of `action` without line ends; empty when it is not written
    // (no type, or refused and logged).
    static QStringList actionLines(const AmiAction& action);
    // The bytes of one message on the wire: every line ended by CR LF, then
    // an empty line (CR LF), encoded as UTF-8. Empty when `lines` is empty or
    // a line holds a carriage return, a line feed or a NUL character (logged).
    static QByteArray wireBytes(const QStringList& lines);
    // wireBytes(actionLines(action)): the whole action, or nothing.
    static QByteArray wireBytes(const AmiAction& action);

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
