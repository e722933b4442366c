#ifndef DIALPLAN_H
#define DIALPLAN_H

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

// Keeps "#include /usr/share/kestrovane/extensions_kestrovane.conf" in
// Asterisk's extensions.conf (in `Paths/AsteriskConfigDirectory`, read anew at
// every check) and makes Asterisk reload its dialplan after adding it. Checks on
// the first turn of the event loop and once the debounce has passed after the
// last change of the watched file; its own write never re-triggers it. Holds no
// other state: every check reads the file afresh. Main thread only.
class DialPlan : public QObject
{
    Q_OBJECT

public:
    explicit DialPlan(QObject* parent = nullptr);

    // True when it appended the include line (and started the reload).
    bool setInclude();

protected slots:
    void ensureFileIsIncluded();

private:
    QFileSystemWatcher watcher;
    QTimer timer;
};

#endif // DIALPLAN_H
