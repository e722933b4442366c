#ifndef AMIACTION_H
#define AMIACTION_H

#include "ami/protocol/amicommand.h"

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QVariant>

// An action the program sends to Asterisk. Its type is the value of the key
// "Action"; every other key is one parameter line on the wire.
//
// Beside the headers an action carries:
// - id: the number under which the extension manager keeps it pending; -1
//   until the manager records it. Only AmiExtensionManager writes it (member
//   m_id), there is no public setter.
// - the associated-events flag: set by the sender when the answer goes on
//   as a series of events after the response; read by the extension manager
//   when it routes the response.
// - user values: context the sender attaches and reads back from the
//   response or the events. They are never written to the wire.
//
// Build an action, set its parameters and hand it to the extension manager;
// only AmiWriter turns it into wire text (and refuses line breaks and NUL
// characters in headers there).
class AmiAction : public AmiCommand
{
public:
    // An empty `type` leaves the set empty: such an action is never sent.
    explicit AmiAction(const QString& type = QString());

    // The value of "Action"; a null string when absent.
    QString actionType() const;
    void setActionType(const QString& type);

    void setParameter(const QString& key, const QString& value);
    // The C string's bytes as Latin-1 text, one character per byte.
    void setParameter(const QString& key, const char* value);
    // Decimal text, with a leading minus sign for negative numbers.
    void setParameter(const QString& key, int value);
    // "true" or "false".
    void setParameter(const QString& key, bool value);
    // Several headers packed into the one value of `key`, for the actions
    // whose single parameter carries a list ("Name|Key: value|..."): the
    // value of the empty key comes first, unchanged; every other pair whose
    // key and value are both non-empty follows as "key: value", with line
    // breaks removed and both ends trimmed, in the order of the keys. An
    // empty `pairs` removes `key`.
    void setMultiParameter(const QString& key, const QHash<QString, QString>& pairs);
    void removeParameter(const QString& key);

    int id() const;
    bool hasAssociatedEvents() const;
    void setAssociatedEvents(bool associatedEvents);

    void setUserValue(const QString& key, const QVariant& value);
    // An invalid QVariant when absent.
    QVariant userValue(const QString& key) const;
    QHash<QString, QVariant> userValues() const;

    // Equal headers, ids, associated-events flags and user values.
    bool operator==(const AmiAction& other) const;
    bool operator!=(const AmiAction& other) const { return !(*this == other); }

private:
    int m_id = -1;
    bool m_associatedEvents = false;
    QHash<QString, QVariant> m_userValues;

    // Numbers the action when it sends it.
    friend class AmiExtensionManager;
    // Test seam (tests/support): builds messages as the extension manager would.
    friend struct AmiMessageAccess;
};

Q_DECLARE_METATYPE(AmiAction)

#endif // AMIACTION_H
