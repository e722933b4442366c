#include "sidetables.h"

#include "testdatabase.h"

#include <QFile>

bool createSideTables(const TestDatabase& db)
{
    QFile file(QStringLiteral(KESTROVANE_SOURCE_DIR "/tests/support/db/sidetables.sql"));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return db.exec(QString::fromUtf8(file.readAll()));
}
