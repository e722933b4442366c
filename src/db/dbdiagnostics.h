#ifndef DBDIAGNOSTICS_H
#define DBDIAGNOSTICS_H

#include <QLoggingCategory>
#include <QString>

class QSqlError;

// Developer diagnostics of the database layer, in the category
// "kestrovane.db" (warnings reach the Qt-messages log). Operator-facing lines
// stay with the callers, through Log::append; nothing here writes the main log.
Q_DECLARE_LOGGING_CATEGORY(lcDb)

namespace DbDiagnostics {

// The statement with every literal value replaced by "?": quoted strings
// (also E'...' and dollar-quoted ones) and numbers that stand on their own.
// Identifiers, quoted identifiers, placeholders and keywords stay. Bound
// values are never part of a statement's text.
QString maskedStatement(const QString& statement);

// The server's primary message, without its severity: the first line of
// the database text. The lines libpq adds after it (LINE, DETAIL) quote the
// statement as the server received it, values included.
QString databaseMessage(const QSqlError& error);

// The one diagnostic of a failed statement: who ran it, the SQLSTATE, the
// driver's and the database's texts and the masked statement.
void statementFailed(const QString& origin, const QString& statement, const QSqlError& error);

} // namespace DbDiagnostics

#endif // DBDIAGNOSTICS_H
