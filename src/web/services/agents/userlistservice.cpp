#include "userlistservice.h"

#include "db/dbquery.h"
#include "db/dbtransaction.h"
#include "log/log.h"
#include "model/asteriskstatus.h"
#include "users/userlist.h"
#include "web/soapelement.h"
#include "web/webtelephony.h"

#include <QMap>

namespace {

const QString userListDatabaseUpdateError = QStringLiteral("Database update error");
const QString userListLoginUpdateError = QStringLiteral("Error updating database");

QByteArray userListSuccess()
{
    return BaseWebService::simpleResponse(QStringLiteral("Response"), QStringLiteral("Success"));
}

QByteArray userListCompositeError(const QString& tag, const QString& value, const QString& description)
{
    SoapElement error(QStringLiteral("ERROR"));
    error.appendChild(tag, value);
    error.appendChild(QStringLiteral("description"), description);
    return SoapReply::document({error});
}

AsteriskStatus* userListLiveStore()
{
    return WebTelephony::instance()->asteriskStatus();
}

User userListListedUser(const QString& userName)
{
    const UserList* users = UserList::instance();
    return users ? users->user(userName) : User();
}

} // namespace

UserListService::UserListService(const QString& path, QObject* parent)
    : BaseWebService(path, parent, LockPolicy::WholeRequest)
{
}

void UserListService::requestProcessing(const QDomElement& operation, WebRequestContext& context)
{
    const QString tag = operation.tagName();
    QByteArray reply;
    if (tag == QLatin1String("login")) {
        const QString userName = getArgumentByTagName(operation, QStringLiteral("userName"));
        const QString extension = getArgumentByTagName(operation, QStringLiteral("extension"));
        const QString password = getArgumentByTagName(operation, QStringLiteral("password"));
        log(tr("Trying to login user %1 in extension %2").arg(Log::requestValue(userName), Log::requestValue(extension)));
        reply = login(userName, password, extension);
    } else if (tag == QLatin1String("logout")) {
        const QString userName = getArgumentByTagName(operation, QStringLiteral("userName"));
        const QString password = getArgumentByTagName(operation, QStringLiteral("password"));
        log(tr("Trying to logout user %1").arg(Log::requestValue(userName)));
        reply = logout(userName, password);
    } else if (tag == QLatin1String("purgeExtension")) {
        const QString extension = getArgumentByTagName(operation, QStringLiteral("extension"));
        log(tr("Trying to purge extension %1.").arg(Log::requestValue(extension)));
        reply = purgeExtension(extension);
    } else {
        log(tr("Wrong service %1").arg(Log::requestValue(tag)));
        reply = errorResponse(QStringLiteral("Wrong Service"));
    }
    disconnectDB();
    sendResponse(context, reply);
}

// ---- Operations ----

QByteArray UserListService::login(const QString& userName, const QString& password, const QString& extension)
{
    if (!isValidPeer(extension)) {
        log(tr("Error trying to login the user %1 at the extension %2. The extension is not valid.")
                .arg(Log::requestValue(userName), Log::requestValue(extension)));
        return errorResponse(QStringLiteral("Peer '%1' not valid").arg(extension));
    }
    const User user = userListListedUser(userName);
    if (user.isValid() && user.isLoggedIn())
        return loggedInElsewhere(userName, user.extension());

    const Peer peer = userListLiveStore()->peer(extension);
    if (!connectDB()) {
        log(tr("Error connecting database"));
        return errorResponse(QStringLiteral("Database connection error"));
    }
    if (!checkPassword(userName, password))
        return errorResponse(QStringLiteral("Error with username or password"));

    // A failed check refuses the login: the device may well be taken.
    const std::optional<QStringList> others = checkIfThereAreLoggedUsers(userName, extension);
    if (!others)
        return errorResponse(QStringLiteral("Error checking the extension"));
    if (!others->isEmpty()) {
        if (others->size() == 1)
            log(tr("User %1 can't log in because user %2 is already logged in at the extension %3")
                    .arg(Log::requestValue(userName), Log::requestValue(others->first()), Log::requestValue(extension)));
        else
            log(tr("User %1 can't log in because users (%2) are already logged in at the extension %3")
                    .arg(Log::requestValue(userName), Log::requestValue(others->join(QLatin1String(", "))),
                         Log::requestValue(extension)));
        return userListCompositeError(QStringLiteral("otherUser"), others->first(),
                                      QStringLiteral("other user logged in"));
    }

    {
        DbTransaction transaction(currentDatabase(), QStringLiteral("login"));
        // The user list hears of a login only when its notice has come back
        // from Asterisk; the status row knows at once.
        DbQuery own(currentDatabase());
        own.prepare(QStringLiteral("SELECT loginstatus, extension FROM mv_user_status WHERE username=:username "
                                   "FOR UPDATE;"));
        own.bindValue(QStringLiteral(":username"), userName);
        if (!transaction.isActive() || !own.run()) {
            const QSqlError error = transaction.isActive() ? own.lastError() : transaction.lastError();
            log(tr("Couldn't read the login status of the user %1: %2")
                    .arg(Log::requestValue(userName), Log::databaseText(error.text())));
            return errorResponse(userListLoginUpdateError);
        }
        if (own.next() && own.value(0).toString() != QLatin1String("logout"))
            return loggedInElsewhere(userName, own.value(1).toString());

        if (!updateLastStatusLength(userName) || !updateUserStatusTable(userName, QStringLiteral("login"), peer))
            return errorResponse(userListLoginUpdateError);
        DbQuery session(currentDatabase());
        session.prepare(QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, action, "
                                       "length) VALUES (:username, :context, :extension, NOW(), 'login', 0);"));
        session.bindValue(QStringLiteral(":username"), userName);
        session.bindValue(QStringLiteral(":context"), peer.context());
        session.bindValue(QStringLiteral(":extension"), extension);
        if (!session.run()) {
            log(tr("Error registering the start of the sessión at database for %1").arg(Log::requestValue(userName)));
            return errorResponse(userListLoginUpdateError);
        }
        if (!transaction.commit()) {
            log(tr("Couldn't commit the login of the user %1: %2")
                    .arg(Log::requestValue(userName), Log::databaseText(transaction.lastError().text())));
            return errorResponse(userListLoginUpdateError);
        }
    }

    sendSessionsChanged();
    if (!joinQueues(peer, userName))
        log(tr("The user %1 could not be connected to the queues of the peer %2.")
                .arg(Log::requestValue(userName), Log::requestValue(peer.peerName())));
    return userListSuccess();
}

QByteArray UserListService::logout(const QString& userName, const QString& password)
{
    const User user = userListListedUser(userName);
    if (!user.isValid()) {
        const QString text = QStringLiteral("The user '%1' is not valid.");
        log(text.arg(Log::requestValue(userName)));
        return errorResponse(text.arg(userName));
    }
    if (!user.isLoggedIn()) {
        log(tr("The user '%1'' is not logged.").arg(Log::requestValue(userName)));
        return errorResponse(QStringLiteral("User is not logged in."));
    }
    if (!connectDB()) {
        log(QStringLiteral("Error connecting database."));
        return errorResponse(QStringLiteral("DATABASE error"));
    }
    if (!checkPassword(userName, password))
        return errorResponse(QStringLiteral("Error with username or password"));

    // Nothing leaves the queues and nobody hears of it unless every row of
    // the logout is written: a half-written logout would leave the tables
    // disagreeing and the agent out of his queues while still logged in.
    {
        DbTransaction transaction(currentDatabase(), QStringLiteral("logout"));
        if (!transaction.isActive() || !updateLastStatusLength(userName)) {
            log(tr("Failed to update last status length."));
            return errorResponse(userListDatabaseUpdateError);
        }
        DbQuery session(currentDatabase());
        session.prepare(QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, action)"
                                       "\t\t\tVALUES (:username, :context, :extension, NOW(), 'logout');"));
        session.bindValue(QStringLiteral(":username"), userName);
        session.bindValue(QStringLiteral(":context"), user.context());
        session.bindValue(QStringLiteral(":extension"), user.extension());
        if (!session.run()) {
            log(tr("Error logging out user name '%1' from the database.").arg(Log::requestValue(userName)));
            return errorResponse(userListDatabaseUpdateError);
        }
        if (!registerLogoutAtStatusTable(userName) || !transaction.commit()) {
            log(tr("Failed to update the status of the user %1 at status table.").arg(Log::requestValue(userName)));
            return errorResponse(userListDatabaseUpdateError);
        }
    }
    log(tr("User name '%1' logged out from the database successfully.").arg(Log::requestValue(userName)));

    const QString listedExtension = UserList::instance() ? UserList::instance()->callerIdNumber(userName) : QString();
    const PeerList peers = userListLiveStore()->peersAtExtension(listedExtension);
    if (peers.isEmpty())
        log(tr("The user '%1' at extension '%2' can't be removed from the queues.")
                .arg(Log::requestValue(userName), Log::requestValue(listedExtension)));
    else if (!leaveQueues(*peers.begin()))
        log(tr("Can't remove '%1' from the queues.").arg(Log::requestValue(userName)));
    sendSessionsChanged();
    return userListSuccess();
}

QByteArray UserListService::purgeExtension(const QString& extension)
{
    if (!connectDB()) {
        log(QStringLiteral("Error connecting database."));
        return errorResponse(QStringLiteral("DATABASE error"));
    }
    const Peer peer = userListLiveStore()->peer(extension);
    if (!peer.isValid())
        log(tr("The peer %1 is not valid.").arg(Log::requestValue(extension)));
    if (!leaveQueues(peer))
        log(tr("Failed to remove the peer '%1¡' from the queues.").arg(Log::requestValue(extension)));

    const std::optional<QStringList> users = checkIfThereAreLoggedUsers(QStringLiteral(""), extension);
    if (!users)
        return errorResponse(userListDatabaseUpdateError);
    if (users->isEmpty()) {
        log(tr("purgeExtension called at %1, but weren't logged in users ").arg(Log::requestValue(extension)));
        return userListSuccess();
    }
    int kicked = 0;
    const bool allKicked = kickUsers(*users, peer.context(), extension, &kicked);
    if (kicked > 0)
        sendSessionsChanged();
    if (!allKicked) {
        log(QStringLiteral("purgeExtension %1 finished with errors.").arg(Log::requestValue(extension)));
        return errorResponse(userListDatabaseUpdateError);
    }
    return userListSuccess();
}

// ---- Steps ----

bool UserListService::isValidPeer(const QString& extension) const
{
    const Peer peer = userListLiveStore()->peer(extension);
    return peer.isValid() && peer.status() == Channel::StatusRegistered;
}

bool UserListService::checkPassword(const QString& userName, const QString& password)
{
    if (m_throttle.isBlocked(userName)) {
        log(tr("Too many wrong passwords for the user %1: refused without checking.").arg(Log::requestValue(userName)));
        return false;
    }
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("SELECT username FROM merovantis_users WHERE username = :username AND password = "
                                 ":password"));
    query.bindValue(QStringLiteral(":username"), userName);
    query.bindValue(QStringLiteral(":password"), password);
    if (!query.run()) {
        log(tr("Error checking user %1.  %2").arg(Log::requestValue(userName), Log::databaseText(query.lastError().text())));
        return false;
    }
    if (query.size() <= 0) {
        log(tr("Error checking user %1 and password.").arg(Log::requestValue(userName)));
        m_throttle.recordFailure(userName);
        return false;
    }
    m_throttle.recordSuccess(userName);
    return true;
}

std::optional<QStringList> UserListService::checkIfThereAreLoggedUsers(const QString& userName,
                                                                       const QString& extension) const
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("SELECT username FROM mv_user_status\t\t\tWHERE loginstatus <> 'logout' AND "
                                 "extension = :extension AND  username <> :username ;"));
    query.bindValue(QStringLiteral(":extension"), extension);
    // A null name would bind as NULL and compare with nobody.
    query.bindValue(QStringLiteral(":username"), userName.isNull() ? QStringLiteral("") : userName);
    if (!query.run()) {
        log(tr("couldn't check whether another user has already logged in this extension: %1")
                .arg(Log::databaseText(query.lastError().text())));
        return std::nullopt;
    }
    QStringList users;
    while (query.next())
        users << query.value(0).toString();
    return users;
}

bool UserListService::updateLastStatusLength(const QString& userName) const
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("UPDATE merovantis_sessions SET length=EXTRACT(EPOCH FROM NOW() - date ) WHERE "
                                 "id=(SELECT MAX(id) FROM merovantis_sessions WHERE username=:username) AND "
                                 "action!='logout';"));
    query.bindValue(QStringLiteral(":username"), userName);
    if (!query.run()) {
        log(tr("Couldn't update the length of the last status change: %1").arg(Log::databaseText(query.lastError().text())));
        return false;
    }
    return true;
}

bool UserListService::updateUserStatusTable(const QString& userName, const QString& action, const Peer& peer) const
{
    const QString column = QStringLiteral("loginstatus");
    DbQuery update(currentDatabase());
    update.prepare(QStringLiteral("UPDATE mv_user_status SET context=:context, extension=:extension, ") + column
                   + QStringLiteral("=:action, lastchangedate=NOW() WHERE username=:username ;"));
    update.bindValue(QStringLiteral(":username"), userName);
    update.bindValue(QStringLiteral(":context"), peer.context());
    update.bindValue(QStringLiteral(":extension"), peer.peerName());
    update.bindValue(QStringLiteral(":action"), action);
    if (!update.run()) {
        log(tr("ERROR couldn't UPDATE user_status. Username: %1. %2: %3. %4.")
                .arg(Log::requestValue(userName), column, action, Log::databaseText(update.lastError().text())));
        return false;
    }
    if (update.numRowsAffected() != 0)
        return true;

    DbQuery insert(currentDatabase());
    insert.prepare(QStringLiteral("INSERT INTO mv_user_status (username, context, extension, userstatus, "
                                  "loginstatus)\t\t\tVALUES (:username, :context, :extension, 'available', :action);"));
    insert.bindValue(QStringLiteral(":username"), userName);
    insert.bindValue(QStringLiteral(":context"), peer.context());
    insert.bindValue(QStringLiteral(":extension"), peer.peerName());
    insert.bindValue(QStringLiteral(":action"), action);
    if (!insert.run()) {
        log(tr("ERROR Couldn't INSERT user_status. Username: %1. %2: %3. %4.")
                .arg(Log::requestValue(userName), column, action, Log::databaseText(insert.lastError().text())));
        return false;
    }
    return true;
}

bool UserListService::registerLogoutAtStatusTable(const QString& userName) const
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("UPDATE mv_user_status SET  loginstatus = 'logout' WHERE username=:username;"));
    query.bindValue(QStringLiteral(":username"), userName);
    if (!query.run()) {
        log(tr("ERROR couldn't UPDATE user_status at logout. Username: %1. %2.")
                .arg(Log::requestValue(userName), Log::databaseText(query.lastError().text())));
        return false;
    }
    return true;
}

bool UserListService::joinQueues(const Peer& peer, const QString& userName) const
{
    DbQuery query(currentDatabase());
    query.prepare(QStringLiteral("SELECT DISTINCT(c.queue) as queue, m.priority FROM "
                                 "merovantis_predictivedialer_campaigns c, merovantis_predictivedialer_members m"
                                 "\t\t\tWHERE m.campaignid=c.campaignid AND c.dialingmode='incoming' AND c.queue IS "
                                 "NOT NULL AND m.username=:username AND c.enabled = true;"));
    query.bindValue(QStringLiteral(":username"), userName);
    if (!query.run()) {
        log(tr("Unable to get the queues where the user %1 is logged in. %2")
                .arg(Log::requestValue(userName), Log::databaseText(query.lastError().text())));
        return false;
    }
    // A queue of several campaigns keeps the priority of its last row.
    QMap<QString, QString> priorities;
    while (query.next())
        priorities.insert(query.value(0).toString(), query.value(1).toString());

    Telephony* telephony = WebTelephony::instance();
    const QHash<QString, Queue> queues = userListLiveStore()->queues();
    for (const Queue& queue : queues) {
        const auto priority = priorities.constFind(queue.name());
        if (priority == priorities.cend())
            continue;
        log(tr("Adding the user '%1' to the queue '%2' with priority %3.")
                .arg(Log::requestValue(userName), Log::requestValue(queue.name()), Log::requestValue(*priority)));
        telephony->addQueueMember(QueueMember(peer.id(), QueueMember::MemberNotInUse, false, *priority), queue);
    }
    return true;
}

bool UserListService::leaveQueues(const Peer& peer) const
{
    Telephony* telephony = WebTelephony::instance();
    if (!telephony->isConnected())
        return false;
    log(tr("Removing peer '%1' from the queues").arg(Log::requestValue(peer.peerName())));
    const QueueMember member(peer.id());
    const QHash<QString, Queue> queues = userListLiveStore()->queues();
    for (const Queue& queue : queues) {
        if (queue.isMember(peer.id()))
            telephony->removeQueueMember(member, queue);
    }
    return true;
}

bool UserListService::kickUsers(const QStringList& users, const QString& context, const QString& extension,
                                int* kicked) const
{
    const Peer device(extension);
    bool allKicked = true;
    for (const QString& userName : users) {
        DbTransaction transaction(currentDatabase(), QStringLiteral("purge"));
        bool written = transaction.isActive() && updateLastStatusLength(userName);
        if (written) {
            DbQuery session(currentDatabase());
            session.prepare(QStringLiteral("INSERT INTO merovantis_sessions (username, context, extension, date, "
                                           "action) VALUES(:username, :context, :extension, NOW(), 'logout');"));
            session.bindValue(QStringLiteral(":username"), userName);
            session.bindValue(QStringLiteral(":context"), context);
            session.bindValue(QStringLiteral(":extension"), extension);
            written = session.run();
            if (!written)
                log(tr("Error kicking out user name '%1' from the database. %2")
                        .arg(Log::requestValue(userName), Log::databaseText(session.lastError().text())));
        }
        written = written && updateUserStatusTable(userName, QStringLiteral("logout"), device);
        if (written && !transaction.commit()) {
            written = false;
            log(tr("Error kicking out user name '%1' from the database. %2")
                    .arg(Log::requestValue(userName), Log::databaseText(transaction.lastError().text())));
        }
        if (written) {
            log(tr("User name '%1' kicked out successfully from the database.").arg(Log::requestValue(userName)));
            ++*kicked;
        } else {
            allKicked = false;
        }
    }
    return allKicked;
}

// ---- Replies and notices ----

QByteArray UserListService::loggedInElsewhere(const QString& userName, const QString& currentPeer) const
{
    log(QStringLiteral("The user '%1' is logged In currently.").arg(Log::requestValue(userName)));
    return userListCompositeError(QStringLiteral("currentPeer"), currentPeer,
                          QStringLiteral("User logged in at other extension."));
}

void UserListService::sendSessionsChanged()
{
    sendDbChangedUserEvent(QStringLiteral("UserList"), QStringLiteral("sessions"), QString(), QString(), QString());
}
