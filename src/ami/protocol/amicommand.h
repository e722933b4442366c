#ifndef AMICOMMAND_H
#define AMICOMMAND_H

#include <QHash>
#include <QString>

class AmiAbstractReader;

// One AMI message as a set of text headers: the common base of AmiAction,
// AmiResponse and AmiEvent.
//
// Keys are stored and compared exactly as given (case-sensitive, never
// trimmed or folded here). A key holds one value: setting a key again
// replaces its value, so of repeated header lines the last one wins. The set
// has no order; only the writer fixes an order on the wire.
//
// A plain value with copy semantics and no locking: an instance is used by
// one thread at a time; copies are independent (the hash is implicitly
// shared, so a copy is cheap).
class AmiCommand
{
public:
    AmiCommand();
    AmiCommand(const AmiCommand& other);
    AmiCommand(AmiCommand&& other) noexcept;
    AmiCommand& operator=(const AmiCommand& other);
    AmiCommand& operator=(AmiCommand&& other) noexcept;
    virtual ~AmiCommand();

    // The whole key/value set.
    virtual const QHash<QString, QString>& allValues() const;
    // Removes every key of this message's own set.
    virtual void clear();
    // True when the key is present, also with an empty value.
    virtual bool contains(const QString& key) const;
    // The key's value; a null string when the key is absent.
    virtual QString value(const QString& key) const;

protected:
    QHash<QString, QString> m_values;

    // The readers fill incoming messages header by header.
    friend class AmiAbstractReader;
};

#endif // AMICOMMAND_H
