#ifndef TESTENVIRONMENT_H
#define TESTENVIRONMENT_H

#include <QString>
#include <QTemporaryDir>

// A private folder for one test executable, made the program's root through
// KESTROVANE_ROOT: the configuration file is <root>/etc/kestrovane.conf and the
// log directory <root>/var/log/kestrovane/. Create it before anything reads a
// path (the paths are fixed by AppConstants::setExecFile(), called here).
class TestEnvironment
{
public:
    explicit TestEnvironment(const QString& programName = QStringLiteral("kestrovane"));
    ~TestEnvironment();

    QString root() const;
    QString configFile() const;
    QString logDirectory() const;

    // Replaces the configuration file with `iniText`.
    void writeConfig(const QString& iniText) const;
    // Reads a file of the log directory, empty when it does not exist.
    QByteArray readLogFile(const QString& fileName) const;

private:
    QTemporaryDir m_dir;
    QString m_programName;
};

#endif // TESTENVIRONMENT_H
