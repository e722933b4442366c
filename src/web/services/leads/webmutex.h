#ifndef WEBMUTEX_H
#define WEBMUTEX_H

#include "web/datawebservice.h"

// "webMutex": a named lock that front ends hold on a record while they edit
// it, kept as a row of mv_mutex (file, id, username, date), so that every
// server and client on the database sees the same locks. "action", compared
// exactly, chooses:
// - "lock": takes the pair for "user" (NULL when absent); OK, or the lock
//   ERROR when the pair is held, also by the same user;
// - "unlock": releases the pair whoever holds it ("user" plays no part); OK
//   also for a free pair;
// - "check": "webMutex" holding "user" with the holder, or a bare empty
//   "user" for a free pair.
// An empty "action", "file" or "id" ("A field is empty") and any other action
// ("Unknown action") are answered before a connection is opened.
//
// Taking a lock does not rely on a unique key over (file, id), which the
// program does not create: it runs in one transaction that first takes a
// transaction-level advisory lock on a hash of the pair and then inserts the
// row only when the pair has none. Every server of the database takes that
// lock first, so two of them never both hold a pair; a unique key, where the
// schema has one, still refuses a writer that does not take it (answered as
// a held pair, the driver's text in the log). Without the key, a row that
// such a writer has inserted but not yet committed is not seen.
//
// No service lock: the database serialises what must be, pair by pair, and
// different pairs are served in parallel.
class WebMutex : public DataWebService
{
    Q_OBJECT

public:
    WebMutex(const QString& path, QObject* parent);

    QByteArray buildResponseLock(const QString& file, const QString& id, const QString& user);
    QByteArray buildResponseUnlock(const QString& file, const QString& id);
    QByteArray buildResponseCheck(const QString& file, const QString& id);

protected:
    bool validate(const QDomElement& operation, WebRequestContext& context) override;
    QByteArray reply(const QDomElement& operation) override;
};

#endif // WEBMUTEX_H
