#ifndef DBCHANGENOTICES_H
#define DBCHANGENOTICES_H

#include "shell/metatypes.h"

#include <QObject>
#include <QString>

class UserList;

// The database-change notices: the AMI user event "MerovantisDbChanged" with
// which the agent client and the web services announce that they changed the
// users, sessions, campaigns or campaign members tables.
//
// A notice that names no receiver (headers ReceiverUserName, ReceiverContext
// and ReceiverExtension all missing or empty) is read by its headers
// ExtensionName and ChangeName, compared case-sensitively:
//   "UserList" / "users"     -> userListChanged():     full reload of the user list
//   "UserList" / "sessions"  -> userSessionsChanged(): the new session rows only
//   ""         / "campaigns" -> campaignsChanged():    reload of the campaigns
//   ""         / "members"   -> campaignMembersChanged(): reload of the campaigns' agents
// Every other pair, and every notice addressed to a receiver, does nothing.
//
// The application object creates the one object, in the main thread, and
// hands it to the connection manager. Its constructor connects the two
// user-list signals to the given list's retrieveUserList() and
// retrieveUserChanges(). The campaign signals are the hook of the
// campaign model: it connects campaignsChanged() to the campaign list's
// reload and campaignMembersChanged() to the posting of the assigned-agents
// action. Every effect only posts database actions; nothing waits for a reload.
class DbChangeNotices : public QObject
{
    Q_OBJECT

public:
    // `users` is not owned and must outlive the object.
    explicit DbChangeNotices(UserList* users, QObject* parent = nullptr);

    // Entry point of the connection manager's user-event handler (main
    // thread): hands a broadcast "MerovantisDbChanged" event (event name
    // compared case-sensitively) to readDatabaseChanges(). Answers whether the
    // event was such a notice.
    bool analyzeUserEvent(const QString& eventName, const QStringHash& headers);

    // Maps one notice's two names to its effect (table above). Main thread.
    void readDatabaseChanges(const QString& extensionName, const QString& changeName);

signals:
    void userListChanged();
    void userSessionsChanged();
    // Hook of the campaign model (see above); nothing else connects to them.
    void campaignsChanged();
    void campaignMembersChanged();
};

#endif // DBCHANGENOTICES_H
