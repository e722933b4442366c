#ifndef AMIEVENT_H
#define AMIEVENT_H

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amicommand.h"

#include <QMetaType>
#include <QVariant>

// A message Asterisk sends on its own, or as part of the answer to an action.
//
// origin() tells how the event relates to the program's actions (the numbers
// are those the events have always carried):
// - Unrequested (0): no ActionID of this program (none, or a foreign one);
//   set at construction.
// - PendingAction (1): the ActionID is the program's and its action is still
//   pending; that action is attached.
// - EndedAction (2): the ActionID is the program's but no pending action has
//   its number; the attached action stays empty.
// The readers build events Unrequested and with an empty action; only
// AmiExtensionManager writes the origin and the action (members m_origin and
// m_action).
class AmiEvent : public AmiCommand
{
public:
    enum Origin { Unrequested = 0, PendingAction = 1, EndedAction = 2 };

    AmiEvent();

    // The value of "Event"; a null string when absent.
    QString eventName() const;
    Origin origin() const;
    const AmiAction& action() const;
    // True when the attached action has a non-empty type.
    bool hasAction() const;
    QString actionType() const;
    QString actionParameter(const QString& key) const;
    QVariant actionUserValue(const QString& key) const;

    // Equal headers, attached actions and origins.
    bool operator==(const AmiEvent& other) const;
    bool operator!=(const AmiEvent& other) const { return !(*this == other); }

private:
    AmiAction m_action;
    Origin m_origin = Unrequested;

    friend class AmiExtensionManager;
    // Test seam (tests/support): builds messages as the extension manager would.
    friend struct AmiMessageAccess;
};

Q_DECLARE_METATYPE(AmiEvent)

#endif // AMIEVENT_H
