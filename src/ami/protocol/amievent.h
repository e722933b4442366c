#ifndef AMIEVENT_H
#define AMIEVENT_H

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amicommand.h"

#include <QMetaType>
#include <QVariant>

// A message Asterisk sends on its own, or as part of the answer to an action.
//
// origin() tells how the event relates to the program's actions:
// - 0: no ActionID of this program (none, or a foreign one); set at construction.
// - 1: the ActionID is the program's and its action is still pending; that
//   action is attached.
// - 2: the ActionID is the program's but no pending action has its number;
//   the attached action stays empty.
// The readers build events with origin 0 and an empty action; only
// AmiExtensionManager writes the origin and the action (members m_origin and
// m_action).
class AmiEvent : public AmiCommand
{
public:
    AmiEvent();

    // The value of "Event"; a null string when absent.
    QString eventName() const;
    int origin() const;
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
    int m_origin = 0;

    friend class AmiExtensionManager;
    // Test seam (tests/support): builds messages as the extension manager would.
    friend struct AmiMessageAccess;
};

Q_DECLARE_METATYPE(AmiEvent)

#endif // AMIEVENT_H
