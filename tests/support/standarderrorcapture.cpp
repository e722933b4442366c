#include "standarderrorcapture.h"

#include <QFile>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

StandardErrorCapture::StandardErrorCapture(const QString& path)
    : m_path(path)
{
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StandardErrorCapture::~StandardErrorCapture()
{
    restore();
}

QByteArray StandardErrorCapture::take()
{
    restore();
    QFile file(m_path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void StandardErrorCapture::restore()
{
    if (m_saved < 0)
        return;
    std::fflush(stderr);
    dup2(m_saved, STDERR_FILENO);
    close(m_saved);
    m_saved = -1;
}
