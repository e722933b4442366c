#ifndef SETAGENDA_H
#define SETAGENDA_H

#include "web/datawebservice.h"

#include <QStringList>

// "setAgenda": creates an agenda entry (no "id") or rewrites its six columns
// (left-out elements become NULL), then writes the phones of its slots:
// slot i is "priorityi", "typei", "numberi" and "descriptioni", i from 1 to
// 15, and processing ends at the first slot with an empty or missing
// element. A new entry gets one phone per slot; on an existing entry the
// slot's priority value (not its position) selects the phone that it
// changes, and a priority the entry has not got adds a phone. Phones no slot
// names stay.
//
// The entry and its phones are written in one transaction: a failure, at
// COMMIT too, leaves nothing of the request. Served one request at a time.
class SetAgenda : public DataWebService
{
    Q_OBJECT

public:
    static constexpr int slotCount = 15;

    SetAgenda(const QString& path, QObject* parent);

    QByteArray buildResponse(const QString& id, const QString& name, const QString& company, const QString& email,
                             const QString& notes, const QString& username, const QString& context,
                             const QStringList& priorities, const QStringList& types, const QStringList& numbers,
                             const QStringList& descriptions);

protected:
    QByteArray reply(const QDomElement& operation) override;
};

#endif // SETAGENDA_H
