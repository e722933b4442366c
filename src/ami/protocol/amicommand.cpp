#include "amicommand.h"

namespace {

// Compares a stored UTF-8 key with a key given as text without decoding the
// stored one in the common case: header names are ASCII.
bool sameKey(QByteArrayView stored, QStringView key)
{
    if (stored.size() == key.size()) {
        for (qsizetype i = 0; i < stored.size(); ++i) {
            const uchar byte = uchar(stored[i]);
            if (byte >= 0x80)
                return QString::fromUtf8(stored) == key;
            if (byte != key[i].unicode())
                return false;
        }
        return true;
    }
    // Decoding never makes a text longer than its bytes, and a longer byte
    // text can only match a key with characters beyond ASCII.
    if (stored.size() < key.size())
        return false;
    for (const QChar c : key) {
        if (c.unicode() >= 0x80)
            return QString::fromUtf8(stored) == key;
    }
    return false;
}

QString decoded(QByteArrayView bytes)
{
    // A present but empty value is an empty text, never a null one.
    return bytes.isEmpty() ? QString(QLatin1String("")) : QString::fromUtf8(bytes);
}

} // namespace

AmiCommand::AmiCommand() = default;
AmiCommand::AmiCommand(const AmiCommand& other) = default;
AmiCommand::AmiCommand(AmiCommand&& other) noexcept = default;
AmiCommand& AmiCommand::operator=(const AmiCommand& other) = default;
AmiCommand& AmiCommand::operator=(AmiCommand&& other) noexcept = default;
AmiCommand::~AmiCommand() = default;

QHash<QString, QString> AmiCommand::allValues() const
{
    QHash<QString, QString> values;
    values.reserve(m_headers.size());
    for (qsizetype i = 0; i < m_headers.size(); ++i)
        values.insert(QString::fromUtf8(keyAt(i)), decoded(valueAt(i)));
    return values;
}

void AmiCommand::clear()
{
    clearHeaders();
}

void AmiCommand::clearHeaders()
{
    m_text.clear();
    m_headers.clear();
    m_unusedBytes = 0;
}

bool AmiCommand::contains(const QString& key) const
{
    return find(key) >= 0;
}

QString AmiCommand::value(const QString& key) const
{
    const qsizetype index = find(key);
    return index < 0 ? QString() : decoded(valueAt(index));
}

void AmiCommand::setValue(const QString& key, const QString& value)
{
    removeValue(key);
    appendHeader(key.toUtf8(), value.toUtf8());
}

void AmiCommand::removeValue(const QString& key)
{
    for (qsizetype i = m_headers.size() - 1; i >= 0; --i) {
        if (sameKey(keyAt(i), key)) {
            m_unusedBytes += m_headers.at(i).keySize + m_headers.at(i).valueSize;
            m_headers.remove(i);
        }
    }
    if (m_headers.isEmpty()) {
        clearHeaders();
        return;
    }
    // A message edited again and again (an action's parameters) would
    // otherwise keep every value it ever had.
    if (m_unusedBytes > 256 && m_unusedBytes > m_text.size() / 2) {
        const QByteArray text = m_text;
        const QList<Header> headers = m_headers;
        clearHeaders();
        reserveHeaders(text.size(), headers.size());
        for (const Header& header : headers)
            appendHeader(QByteArrayView(text).sliced(header.key, header.keySize),
                         QByteArrayView(text).sliced(header.value, header.valueSize));
    }
}

bool AmiCommand::sameValues(const AmiCommand& other) const
{
    if (m_text == other.m_text && m_headers.size() == other.m_headers.size()) {
        bool same = true;
        for (qsizetype i = 0; same && i < m_headers.size(); ++i)
            same = m_headers.at(i).key == other.m_headers.at(i).key && m_headers.at(i).value == other.m_headers.at(i).value
                && m_headers.at(i).keySize == other.m_headers.at(i).keySize
                && m_headers.at(i).valueSize == other.m_headers.at(i).valueSize;
        if (same)
            return true;
    }
    return allValues() == other.allValues();
}

void AmiCommand::reserveHeaders(qsizetype bytes, qsizetype count)
{
    m_text.reserve(m_text.size() + bytes);
    m_headers.reserve(m_headers.size() + count);
}

void AmiCommand::appendHeader(QByteArrayView key, QByteArrayView value)
{
    const auto keyOffset = quint32(m_text.size());
    m_text.append(key);
    const auto valueOffset = quint32(m_text.size());
    m_text.append(value);
    m_headers.append(Header{keyOffset, quint32(key.size()), valueOffset, quint32(value.size())});
}

void AmiCommand::adoptText(QByteArrayView message, qsizetype count)
{
    m_text = message.toByteArray();
    m_headers.reserve(count);
}

void AmiCommand::appendHeaderIn(QByteArrayView message, QByteArrayView key, QByteArrayView value)
{
    const auto inMessage = [message](QByteArrayView part) {
        return part.data() >= message.data() && part.data() + part.size() <= message.data() + message.size();
    };
    if (!inMessage(key) || !inMessage(value)) {
        appendHeader(key, value);
        return;
    }
    m_headers.append(Header{quint32(key.data() - message.data()), quint32(key.size()),
                            quint32(value.data() - message.data()), quint32(value.size())});
}

qsizetype AmiCommand::find(QStringView key) const
{
    // The hot path of every extension: header names are ASCII, and so are
    // the names asked for, so a stored name of another length cannot match.
    bool asciiKey = true;
    for (const QChar c : key)
        asciiKey = asciiKey && c.unicode() < 0x80;
    const char* const text = m_text.constData();
    const Header* const headers = m_headers.constData();
    for (qsizetype i = m_headers.size() - 1; i >= 0; --i) {
        const Header& header = headers[i];
        if (asciiKey && header.keySize != quint32(key.size()))
            continue;
        if (sameKey(QByteArrayView(text + header.key, header.keySize), key))
            return i;
    }
    return -1;
}

QByteArrayView AmiCommand::keyAt(qsizetype index) const
{
    const Header& header = m_headers.at(index);
    return QByteArrayView(m_text.constData() + header.key, header.keySize);
}

QByteArrayView AmiCommand::valueAt(qsizetype index) const
{
    const Header& header = m_headers.at(index);
    return QByteArrayView(m_text.constData() + header.value, header.valueSize);
}
