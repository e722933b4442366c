#include "userchangesdbaction.h"

#include "db/dbquery.h"
#include "log/log.h"
#include "users/userlistloads.h"

#include <QHash>
#include <QSqlError>
#include <QStringList>

UserChangesDbAction::UserChangesDbAction(std::shared_ptr<UserListLoads> loads, quint64 serial)
    : m_loads(std::move(loads))
    , m_serial(serial)
{
}

UserChangesDbAction::~UserChangesDbAction()
{
    // Also reached by a reading discarded without running.
    m_loads->changesStarted(m_serial);
}

void UserChangesDbAction::execute()
{
    assertInDatabaseThread();
    m_loads->changesStarted(m_serial);
    if (!ensureConnected())
        return;

    const int lastStatusId = m_loads->lastStatusId();
    DbQuery query(database());
    query.prepare(QStringLiteral("SELECT id, username, context, extension, action FROM merovantis_sessions "
                                 "WHERE id > :id ORDER BY id;"));
    query.bindValue(QStringLiteral(":id"), lastStatusId);
    if (!query.run()) {
        Log::append(tr("ERROR: Couldn't get the user changes with id higher than %1. %2")
                        .arg(lastStatusId)
                        .arg(query.lastError().text()),
                    Log::MainLog);
        return;
    }

    QHash<QString, UserSessionChange> changed;
    QStringList order;
    bool anyRow = false;
    while (query.next()) {
        anyRow = true;
        const int id = query.value(0).toInt();
        const QString userName = query.value(1).toString();
        const QString action = query.value(4).toString();
        m_loads->raiseLastStatusId(id);

        auto it = changed.find(userName);
        if (it == changed.end()) {
            it = changed.insert(userName, UserSessionChange(userName));
            order.append(userName);
        }
        it->addRow(id, query.value(2).toString(), query.value(3).toString(), action);
        Log::append(tr("User '%1' changed his status to '%2'.").arg(Log::escaped(userName), Log::escaped(action)),
                    Log::MainLog);
    }
    if (!anyRow)
        Log::append(tr("No user changes with an id higher than %1 found.").arg(lastStatusId), Log::MainLog);

    for (const QString& userName : std::as_const(order))
        emit userChanged(changed.value(userName));
}
