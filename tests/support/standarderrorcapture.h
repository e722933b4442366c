#ifndef STANDARDERRORCAPTURE_H
#define STANDARDERRORCAPTURE_H

#include <QByteArray>
#include <QString>

// Redirects this process's standard error (the descriptor, so that writes of
// every thread and of the C library are caught) into the file `path` for the
// lifetime of the object, or until take() hands what was written over.
class StandardErrorCapture
{
public:
    explicit StandardErrorCapture(const QString& path);
    ~StandardErrorCapture();

    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // Restores standard error and returns what was written to it meanwhile.
    QByteArray take();

private:
    void restore();

    QString m_path;
    int m_saved = -1;
};

#endif // STANDARDERRORCAPTURE_H
