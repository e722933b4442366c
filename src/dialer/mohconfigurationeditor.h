#ifndef MOHCONFIGURATIONEDITOR_H
#define MOHCONFIGURATIONEDITOR_H

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

// Keeps "#include musiconhold_kestrovane.conf" in Asterisk's musiconhold.conf
// and the class [none] (mode=files, directory=/usr/share/kestrovane/moh) in the
// program's own musiconhold_kestrovane.conf, both in `Paths/AsteriskConfigDirectory`
// (read anew at every check), and makes Asterisk reload music on hold after a
// change. The own file is rewritten whole by the settings library: comments in
// it are dropped, other sections and keys kept. Checks on the first turn of the
// event loop and once the debounce has passed after the last change of either
// watched file; its own writes never re-trigger it. Main thread only.
class MohConfigurationEditor : public QObject
{
    Q_OBJECT

public:
    explicit MohConfigurationEditor(QObject* parent = nullptr);

    // True when it appended the include line to musiconhold.conf.
    bool setInclude();
    // True when it added the include or wrote the class [none]; then the
    // reload has been started.
    bool setNoneMusic();

public slots:
    void setMusicOnHold();

private:
    QStringList watchedFiles() const;

    QFileSystemWatcher watcher;
    QTimer timer;
};

#endif // MOHCONFIGURATIONEDITOR_H
