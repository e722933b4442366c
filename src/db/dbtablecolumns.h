#ifndef DBTABLECOLUMNS_H
#define DBTABLECOLUMNS_H

#include <QSqlRecord>

class QSqlDatabase;
class QString;

// The columns of a table as the catalogue gives them, kept for the process
// per database (host, port, name) and table: reading them is a catalogue
// query of a few milliseconds that a request should not pay every time.
//
// Columns are added while the daemon runs (an operator configuring a new
// contact attribute): a caller that misses a column asks again with `fresh`,
// which reads the catalogue anew and replaces what is kept. A table that
// cannot be read gives an empty record and is not kept. Thread-safe.
namespace DbTableColumns {

QSqlRecord record(const QSqlDatabase& db, const QString& table, bool fresh = false);

} // namespace DbTableColumns

#endif // DBTABLECOLUMNS_H
