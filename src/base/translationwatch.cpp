#include "translationwatch.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <atomic>

namespace {

std::atomic<quint64> changes{0};

class LanguageChangeFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Sent (not posted) by installTranslator() and removeTranslator()
        // after the translator list changed, so a reader that sees the new
        // number also translates with the new list.
        if (event->type() == QEvent::LanguageChange && watched == QCoreApplication::instance())
            changes.fetch_add(1, std::memory_order_release);
        return false;
    }
};

void watchTranslators()
{
    // Runs in the thread that builds the application object, once per
    // application object; the filter goes with it.
    QCoreApplication* application = QCoreApplication::instance();
    application->installEventFilter(new LanguageChangeFilter(application));
    changes.fetch_add(1, std::memory_order_release);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(watchTranslators)

quint64 TranslationWatch::generation()
{
    return changes.load(std::memory_order_acquire);
}
