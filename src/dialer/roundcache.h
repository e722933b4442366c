#ifndef ROUNDCACHE_H
#define ROUNDCACHE_H

#include <QString>
#include <QStringList>

// The latest texts pushed, oldest first, at most `capacity` of them: a push
// past the capacity drops the oldest. A plain value without a lock.
class RoundCache
{
public:
    static constexpr int capacity = 15;

    void push(const QString& text);
    bool contains(const QString& text) const { return m_texts.contains(text); }
    void clear() { m_texts.clear(); }
    QStringList texts() const { return m_texts; }

private:
    QStringList m_texts;
};

#endif // ROUNDCACHE_H
