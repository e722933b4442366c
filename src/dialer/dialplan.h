#ifndef DIALPLAN_H
#define DIALPLAN_H

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

// Keeps "#include /usr/share/kestrovane/extensions_kestrovane.conf" in
// Asterisk's extensions.conf (in `Paths/AsteriskConfigDirectory`, read anew at
// every check) and makes Asterisk reload its dialplan after adding it. Checks on
// the first turn of the event loop and once the debounce has passed after the
// last change of the watched file; its own write never re-triggers it.
//
// The reload command depends on the Asterisk version ("extensions reload" up
// to 1.4, "dialplan reload" from 1.6 on, where the older command is answered
// "No such command"). The first check comes before the login that tells the
// version: a reload asked for while the version is unknown waits for
// setAsteriskVersion(). Main thread only.
class DialPlan : public QObject
{
    Q_OBJECT

public:
    explicit DialPlan(QObject* parent = nullptr);

    // True when it appended the include line (and started or left pending the reload).
    bool setInclude();

    // The version of the Asterisk logged in to (major 0: unknown); a reload
    // left pending for it starts now.
    void setAsteriskVersion(int major, int minor);
    bool isReloadPending() const { return m_reloadPending; }

    // The Asterisk command that reloads the dialplan of that version; null
    // when the version is unknown (major 0).
    static QString reloadCommand(int major, int minor);

protected slots:
    void ensureFileIsIncluded();

private:
    void reload();

    QFileSystemWatcher watcher;
    QTimer timer;
    int m_major = 0;
    int m_minor = 0;
    bool m_reloadPending = false;
};

#endif // DIALPLAN_H
