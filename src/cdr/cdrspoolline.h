#ifndef CDRSPOOLLINE_H
#define CDRSPOOLLINE_H

#include "cdr/cdrwritebacklog.h"

#include <QByteArray>
#include <QString>

// The lines of the call-record spool file (CdrWriteBacklog): one JSON object
// a line, either a waiting call (it carries its "sequence"; another row about
// a call carries its fields under "side", CdrSideRow::toJson()), the hang-up
// cause of a call stored before the cause could be (it carries
// "hangupCause", and "ifNone" for a cause taken from the Cdr's disposition,
// CdrLateCause), or the drop of a call at the backlog's bound (it carries the
// call's sequence as "dropped" and its CdrPendingCall::recordKey() as
// "record"; older files have no "record": every call of that sequence goes):
// the call's lines are not read back.
// Pure functions, any thread.
//
// Times are written with their offset from UTC; a time without one (the form
// of older files) is read as local time. Fields a line does not know are
// ignored; a line that is neither kind is refused.
namespace CdrSpoolLine {

enum class Kind { Call, Cause, Drop, Refused };

struct Parsed
{
    Kind kind = Kind::Refused;
    CdrPendingCall call;
    QString uniqueId;
    int cause = 0;
    // Cause: taken from the Cdr's disposition, only for a record without one.
    bool causeIfNone = false;
    // Drop: the sequence of a call dropped at the backlog's bound, which
    // the file still holds, and its record (null in older files).
    qint64 dropped = -1;
    QString droppedRecord;
    // A torn piece of an earlier line came before the whole one on the same
    // line (a short write that the next append followed).
    bool tornBefore = false;
};

// With its newline.
QByteArray ofCall(const CdrPendingCall& call);
QByteArray ofCause(const QString& uniqueId, int cause, bool ifNone = false);
QByteArray ofDrop(qint64 sequence, const QString& record);

// `line` without its newline. A call comes back attempted and spooled.
Parsed parse(const QByteArray& line);

} // namespace CdrSpoolLine

#endif // CDRSPOOLLINE_H
