#ifndef DBDIAGNOSTICSCAPTURE_H
#define DBDIAGNOSTICSCAPTURE_H

#include <QStringList>

// Collects the messages of the category "kestrovane.db" written while it
// exists, from any thread; other messages go on to the handler installed
// before. One at a time.
class DbDiagnosticsCapture
{
public:
    DbDiagnosticsCapture();
    ~DbDiagnosticsCapture();

    DbDiagnosticsCapture(const DbDiagnosticsCapture&) = delete;
    DbDiagnosticsCapture& operator=(const DbDiagnosticsCapture&) = delete;

    QStringList messages() const;
    void clear();
};

#endif // DBDIAGNOSTICSCAPTURE_H
