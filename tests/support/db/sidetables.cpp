#include "sidetables.h"

#include "testdatabase.h"

#include "support/checkoutpaths.h"

#include <QFile>

namespace {

// Runs the SQL file at `path` (relative to the source tree) on `db`.
bool runSourceSqlFile(const TestDatabase& db, const char* path)
{
    QFile file(QStringLiteral(KESTROVANE_SOURCE_DIR "/") + QLatin1String(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return db.exec(QString::fromUtf8(file.readAll()));
}

} // namespace

bool createSideTables(const TestDatabase& db)
{
    return runSourceSqlFile(db, "share/kestrovane_sidetables.sql");
}

bool createShippedIndexes(const TestDatabase& db)
{
    return runSourceSqlFile(db, "share/kestrovane_indexes.sql");
}
