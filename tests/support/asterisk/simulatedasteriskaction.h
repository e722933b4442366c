#ifndef SIMULATEDASTERISKACTION_H
#define SIMULATEDASTERISKACTION_H

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>
#include <QString>
#include <QStringList>

// One action as the simulated Asterisk received it on one client connection.
// A plain value; copies are independent.
//
// The header lines are kept in arrival order, repeated keys included. Each is
// split at its first colon: the key is the text before it as sent, the value
// the text after it with leading blanks skipped (as Asterisk reads headers). A
// line without a colon is kept whole as the key with a null value. `raw` holds
// the exact bytes of the action, from its first line up to and including the
// empty line that ended it, line ends as sent.
//
// Lookups by key ignore letter case and take the first occurrence, because
// that is how Asterisk reads an action; compare `headers` where the exact
// spelling matters.
class SimulatedAsteriskAction
{
public:
    typedef QPair<QString, QString> Header;

    SimulatedAsteriskAction() = default;
    SimulatedAsteriskAction(int connection, const QList<Header>& headers, const QByteArray& raw);

    // Index of the connection it came on: 0 for the first accepted client.
    int connection() const { return m_connection; }
    QList<Header> headers() const { return m_headers; }
    QByteArray raw() const { return m_raw; }

    bool isValid() const { return m_connection >= 0; }
    bool contains(const QString& key) const;
    // The first value of `key`, null when the key is absent.
    QString value(const QString& key) const;
    // The value of "Action" and of "ActionID".
    QString type() const { return value(QStringLiteral("Action")); }
    QString actionId() const { return value(QStringLiteral("ActionID")); }
    // The keys in arrival order, as sent.
    QStringList keys() const;

private:
    int m_connection = -1;
    QList<Header> m_headers;
    QByteArray m_raw;
};

Q_DECLARE_METATYPE(SimulatedAsteriskAction)

#endif // SIMULATEDASTERISKACTION_H
