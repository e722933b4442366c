#ifndef AMIDIAGNOSTICS_H
#define AMIDIAGNOSTICS_H

#include <QLoggingCategory>

// Developer diagnostics of the AMI side, in the category "kestrovane.ami"
// (warnings reach the Qt-messages log). Operator-facing lines go through
// Log::append; the library debug texts the daemon has always written keep
// their plain qDebug().
Q_DECLARE_LOGGING_CATEGORY(lcAmi)

#endif // AMIDIAGNOSTICS_H
