#ifndef USERLISTSERVICE_H
#define USERLISTSERVICE_H

#include "web/basewebservice.h"
#include "web/services/agents/passwordthrottle.h"

#include <QStringList>

#include <optional>

class Peer;

// "userListService": an agent's session at a device starts ("login"), ends
// ("logout"), or every session still recorded at a device is ended
// ("purgeExtension").
//
// Tables: merovantis_sessions gets one row per login and logout, and the
// user's latest row its length when the next one is written; mv_user_status
// holds one row per user with his device and "login" or "logout". The writes
// of one login or logout commit together or not at all, each user's kick of
// a purge on its own; the change notice "MerovantisDbChanged" (UserList /
// sessions) and the queue changes go out only after a commit. The daemon's
// own user list learns of a session when that notice comes back from
// Asterisk, so a login also reads the user's status row inside its
// transaction and refuses a user it shows logged in.
//
// Locking: the whole request under the service lock, so the three operations
// never overlap. Passwords are compared as the clients send them and never
// logged; wrong ones are throttled per user name (PasswordThrottle).
class UserListService : public BaseWebService
{
    Q_OBJECT

public:
    UserListService(const QString& path, QObject* parent);

protected:
    void requestProcessing(const QDomElement& operation, WebRequestContext& context) override;

private:
    QByteArray login(const QString& userName, const QString& password, const QString& extension);
    QByteArray logout(const QString& userName, const QString& password);
    QByteArray purgeExtension(const QString& extension);

    // The device is known to the live store and registered.
    bool isValidPeer(const QString& extension) const;
    // The users table holds the user with this password. A name with too
    // many wrong passwords lately is refused without a query.
    bool checkPassword(const QString& userName, const QString& password);
    // The users other than `userName` whose status row shows them logged in
    // at the device; nothing when the query failed (logged).
    std::optional<QStringList> checkIfThereAreLoggedUsers(const QString& userName, const QString& extension) const;
    // Closes the length of the user's latest session row unless it is a
    // "logout" row; false on any failure.
    bool updateLastStatusLength(const QString& userName) const;
    // Writes the user's status row (update, else insert with "available").
    bool updateUserStatusTable(const QString& userName, const QString& action, const Peer& peer) const;
    bool registerLogoutAtStatusTable(const QString& userName) const;
    // The device into the queues of the user's enabled inbound campaigns that
    // the live store knows; false when the campaigns could not be read.
    bool joinQueues(const Peer& peer, const QString& userName) const;
    // The device out of every queue where the store shows it as a member;
    // false, doing nothing, while the AMI link is down.
    bool leaveQueues(const Peer& peer) const;
    // Logs each user out at the device, each in a transaction of his own;
    // the number of users whose kick committed, and whether all did.
    bool kickUsers(const QStringList& users, const QString& context, const QString& extension, int* kicked) const;

    QByteArray loggedInElsewhere(const QString& userName, const QString& currentPeer) const;
    void sendSessionsChanged();

    PasswordThrottle m_throttle;
};

#endif // USERLISTSERVICE_H
