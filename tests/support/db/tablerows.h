#ifndef TABLEROWS_H
#define TABLEROWS_H

#include <QList>
#include <QString>
#include <QStringList>

class TestDatabase;

// Rows of a table as texts, to be written as _data() columns: one
// QStringList per row, one text per column, TableRowsIo::nullText() for SQL
// NULL.
// Texts reach the database as bound values (the column converts them) and
// come back in the server's own text form (the statement's ::text casts
// decide), so a row reads the same in a test table and in the database.
using TableRows = QList<QStringList>;

namespace TableRowsIo {

// The text that stands for NULL in a row ("\\N").
QString nullText();

// Inserts `rows` into `table` (the named columns, in order). False with
// `error` set on the first refused row.
bool load(const TestDatabase& db, const QString& table, const QStringList& columns, const TableRows& rows,
          QString* error = nullptr);
// The rows of `select`, every column as text (NULL as nullText()).
TableRows read(const TestDatabase& db, const QString& select, QString* error = nullptr);
// One row as one line, columns separated by "|", for readable failures.
QStringList lines(const TableRows& rows);

} // namespace TableRowsIo

#endif // TABLEROWS_H
