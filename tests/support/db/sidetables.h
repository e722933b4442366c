#ifndef SIDETABLES_H
#define SIDETABLES_H

class TestDatabase;

// Creates in `db` the tables of the call-centre schema that the daemon uses
// but does not create, from the operators' side-table file
// (share/kestrovane_sidetables.sql): retry delays and maximums, time slots,
// programmed notices, argumentaries, contacts and their last status, the
// audit of added phones, the leads with their phones, history and
// catalogues, the do-not-call list, the abandoned-call agent snapshots, the
// registered calls and the recordings, the groups, the show-flow answers and
// the agenda.
// Run it after the daemon's own schema exists. False with db.lastError() set
// when a statement fails.
bool createSideTables(const TestDatabase& db);

// Runs the operators' index file (share/kestrovane_indexes.sql) on `db`,
// after the daemon's tables and createSideTables(). False with db.lastError() set when it fails.
bool createShippedIndexes(const TestDatabase& db);

#endif // SIDETABLES_H
