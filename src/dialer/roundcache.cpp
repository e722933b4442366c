#include "roundcache.h"

void RoundCache::push(const QString& text)
{
    m_texts.append(text);
    while (m_texts.size() > capacity)
        m_texts.removeFirst();
}
