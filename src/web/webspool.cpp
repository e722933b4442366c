#include "webspool.h"

#include "web/webrequest.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString spoolError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::shared_ptr<WebSpool> WebSpool::create(QString* error)
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    int descriptor = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, removed at once.
        QByteArray name = folder + "/kestrovane-reply-XXXXXX";
        descriptor = ::mkostemp(name.data(), O_CLOEXEC);
        if (descriptor >= 0)
            ::unlink(name.constData());
    }
    if (descriptor < 0) {
        if (error)
            *error = spoolError(errno);
        return nullptr;
    }
    return std::shared_ptr<WebSpool>(new WebSpool(descriptor));
}

WebSpool::WebSpool(int descriptor)
    : m_descriptor(descriptor)
{
}

WebSpool::~WebSpool()
{
    ::close(m_descriptor);
}

bool WebSpool::append(const char* data, qsizetype size, QString* error)
{
    while (size > 0) {
        const ssize_t written = ::pwrite(m_descriptor, data, size_t(size), off_t(m_size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (error)
                *error = spoolError(written < 0 ? errno : ENOSPC);
            return false;
        }
        m_size += written;
        data += written;
        size -= written;
    }
    return true;
}

QByteArray WebSpool::readAll() const
{
    QByteArray bytes(qsizetype(m_size), Qt::Uninitialized);
    qint64 read = 0;
    while (read < m_size) {
        const ssize_t got = ::pread(m_descriptor, bytes.data() + read, size_t(m_size - read), off_t(read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return QByteArray();
        read += got;
    }
    return bytes;
}

qint64 WebReply::bodySize() const
{
    return spool ? spool->size() : body.size();
}
