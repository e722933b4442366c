#include "logfile.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
std::atomic<LogFile::WriteCall> writeCall{&::write};
}

LogFile::~LogFile()
{
    close();
}

void LogFile::setWriteCall(WriteCall call)
{
    writeCall.store(call ? call : &::write);
}

QString LogFile::errorText(int error)
{
    char buffer[256];
    // GNU strerror_r: returns the text, which need not be in `buffer`.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof(buffer)));
}

bool LogFile::open(const QString& path)
{
    close();
    m_fileName = path;
    m_descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (m_descriptor < 0) {
        m_error = errorText(errno);
        return false;
    }
    m_error.clear();
    return true;
}

void LogFile::close()
{
    if (m_descriptor < 0)
        return;
    if (!m_tornRest.isEmpty()) {
        qsizetype written = 0;
        writeAll(m_tornRest.constData(), m_tornRest.size(), written);
        m_tornRest.clear();
    }
    ::close(m_descriptor);
    m_descriptor = -1;
}

bool LogFile::isDeleted() const
{
    struct stat status {};
    return m_descriptor >= 0 && ::fstat(m_descriptor, &status) == 0 && status.st_nlink == 0;
}

bool LogFile::writeAll(const char* data, qsizetype size, qsizetype& written)
{
    const WriteCall call = writeCall.load();
    written = 0;
    while (written < size) {
        const ssize_t result = call(m_descriptor, data + written, size_t(size - written));
        if (result > 0) {
            written += result;
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        // A write of nothing would be repeated for ever.
        m_error = errorText(result < 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool LogFile::cutTornEntry(qsizetype tornSize)
{
    // In append mode the offset is the end of what this write added; the cut
    // is only safe while nobody has appended after it.
    struct stat status {};
    const off_t end = ::lseek(m_descriptor, 0, SEEK_CUR);
    return end >= tornSize && ::fstat(m_descriptor, &status) == 0 && S_ISREG(status.st_mode)
        && status.st_size == end && ::ftruncate(m_descriptor, end - tornSize) == 0;
}

qsizetype LogFile::write(const QString& text, const QList<qsizetype>& entryEnds)
{
    if (m_descriptor < 0 || entryEnds.isEmpty())
        return 0;
    if (!m_tornRest.isEmpty()) {
        qsizetype written = 0;
        const bool completed = writeAll(m_tornRest.constData(), m_tornRest.size(), written);
        m_tornRest.remove(0, written);
        if (!completed)
            return 0;
    }

    const QByteArray bytes = text.toLocal8Bit();
    qsizetype written = 0;
    if (writeAll(bytes.constData(), bytes.size(), written))
        return entryEnds.size();

    // Where each entry ends in the bytes. The local encoding is stateless, so
    // the entries encoded one by one give the same bytes as the whole text.
    qsizetype whole = 0;
    qsizetype wholeEnd = 0;
    qsizetype tornEnd = 0;
    qsizetype textStart = 0;
    for (const qsizetype textEnd : entryEnds) {
        const qsizetype end = wholeEnd + text.mid(textStart, textEnd - textStart).toLocal8Bit().size();
        textStart = textEnd;
        if (end > written) {
            tornEnd = end;
            break;
        }
        wholeEnd = end;
        ++whole;
    }
    if (written == wholeEnd || cutTornEntry(written - wholeEnd))
        return whole;
    m_tornRest = bytes.mid(written, tornEnd - written);
    return whole + 1;
}
