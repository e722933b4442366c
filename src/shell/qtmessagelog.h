#ifndef QTMESSAGELOG_H
#define QTMESSAGELOG_H

#include <QtGlobal>

class QMessageLogContext;
class QString;

// The handler of the Qt libraries' messages (qInstallMessageHandler), called
// in whichever thread raised the message.
//
// While the logger runs, each message becomes a line of the Qt-message log:
// "Debug: ", "Warning: ", "Critical: ", "Fatal: " or, for any other type,
// "***UNEXPECTED: " followed by the text. A debug message is also printed on
// standard error as the bare text, a warning as "Warning: " and the text. A
// fatal message then ends the process through exitOnFatalMessage().
//
// While the logger does not run, nothing is logged: the text is printed on
// standard error, a fatal one as "Fatal: " and the text, after which the
// process ends at once with ExitFatalMessage.
void qtMessageLog(QtMsgType type, const QMessageLogContext& context, const QString& text);

#endif // QTMESSAGELOG_H
