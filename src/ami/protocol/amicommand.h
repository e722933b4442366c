#ifndef AMICOMMAND_H
#define AMICOMMAND_H

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

// One AMI message as a set of text headers: the common base of AmiAction,
// AmiResponse and AmiEvent.
//
// Keys are stored and compared exactly as given (case-sensitive, never
// trimmed or folded here). A key holds one value: setting a key again
// replaces its value, so of repeated header lines the last one wins. The set
// has no order; only the writer fixes an order on the wire.
//
// Storage. A message read from the socket keeps its bytes as they came
// (UTF-8), the whole message in one byte array, and a flat list of (offset,
// size) pairs of its keys and values into it; headers set later append their
// bytes to the same array. A header is decoded into a QString only when
// value() asks for it, and allValues() builds its hash on each call. A lookup walks the list from its end (the last of repeated keys
// wins); messages hold a dozen headers, where that beats any hash. Both
// containers are implicitly shared, so a copy costs two reference counts.
//
// A plain value with copy semantics and no locking: an instance is used by
// one thread at a time; copies are independent.
class AmiCommand
{
public:
    AmiCommand();
    AmiCommand(const AmiCommand& other);
    AmiCommand(AmiCommand&& other) noexcept;
    AmiCommand& operator=(const AmiCommand& other);
    AmiCommand& operator=(AmiCommand&& other) noexcept;
    virtual ~AmiCommand();

    // The whole key/value set, built on each call: meant for the few readers
    // that walk every header, not for lookups.
    virtual QHash<QString, QString> allValues() const;
    // Removes every key of this message's own set.
    virtual void clear();
    // True when the key is present, also with an empty value.
    virtual bool contains(const QString& key) const;
    // The key's value; a null string when the key is absent, an empty one
    // when it is present without a value.
    virtual QString value(const QString& key) const;

protected:
    // Inserts the key or replaces its value.
    void setValue(const QString& key, const QString& value);
    void removeValue(const QString& key);
    // True when the two sets hold the same keys with the same values.
    bool sameValues(const AmiCommand& other) const;

private:
    struct Header {
        quint32 key;
        quint32 keySize;
        quint32 value;
        quint32 valueSize;
    };

    // Not virtual: a message's own headers only, whatever else it holds.
    void clearHeaders();
    // A header read from the wire, as UTF-8 bytes; a later header of the same
    // key hides this one. Only the framer calls these.
    void reserveHeaders(qsizetype bytes, qsizetype count);
    void appendHeader(QByteArrayView key, QByteArrayView value);
    // A message's headers as views into its own bytes: `message` becomes the
    // text (one copy for the whole message), and each header then given
    // whose key and value lie inside `message` is kept as their place in it.
    // Key or value bytes from elsewhere (a line rid of stray carriage
    // returns) are appended. Only on a message without headers.
    void adoptText(QByteArrayView message, qsizetype count);
    void appendHeaderIn(QByteArrayView message, QByteArrayView key, QByteArrayView value);
    // The index of the header that holds `key`, -1 when none does.
    qsizetype find(QStringView key) const;
    QByteArrayView keyAt(qsizetype index) const;
    QByteArrayView valueAt(qsizetype index) const;

    QByteArray m_text;
    QList<Header> m_headers;
    // Bytes of m_text no header refers to any more (replaced or removed).
    qsizetype m_unusedBytes = 0;

    friend class AmiFrameParser;
};

#endif // AMICOMMAND_H
