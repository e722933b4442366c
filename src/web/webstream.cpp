#include "webstream.h"

#include "web/webspool.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// What one read from the kernel takes at most, into a buffer the thread
// keeps; the connection keeps only what it has not taken.
constexpr qsizetype streamReadChunk = 64 * 1024;
// What one sendfile() hands over at most, so that one large reply does not
// keep the thread from the other connections for long.
constexpr qint64 streamFileChunk = 4 * 1024 * 1024;
constexpr int streamMaxParts = 64;

bool wouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

qint64 WebStream::Segment::remaining() const
{
    return file ? file->size() - fileAt : bytes.size() - at;
}

WebStream::WebStream(int descriptor, qsizetype readBound, QObject* parent)
    : QObject(parent)
    , m_descriptor(descriptor)
    , m_readBound(readBound)
{
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &WebStream::readable);
    m_writeNotifier = new QSocketNotifier(qintptr(descriptor), QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &WebStream::writable);
}

WebStream::~WebStream()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void WebStream::consume(qsizetype bytes)
{
    m_inBegin += bytes;
    if (m_inBegin >= m_in.size()) {
        // Nothing kept while nothing waits: an idle connection holds no buffer.
        m_in.clear();
        m_inBegin = 0;
    } else if (m_inBegin >= streamReadChunk && m_inBegin >= m_in.size() - m_inBegin) {
        // Moved down once the taken part is the larger: each byte moves a
        // bounded number of times, whatever the number of requests.
        m_in.remove(0, m_inBegin);
        m_inBegin = 0;
    }
    updateNotifiers();
}

void WebStream::setReading(bool reading)
{
    m_reading = reading;
    updateNotifiers();
}

bool WebStream::kernelHoldsInput() const
{
    int queued = 0;
    return m_descriptor >= 0 && ::ioctl(m_descriptor, FIONREAD, &queued) == 0 && queued > 0;
}

void WebStream::updateNotifiers()
{
    if (m_descriptor < 0)
        return;
    const bool read = m_closeWhenSent ? m_sendingShut && !m_atEnd
                                      : m_reading && !m_atEnd && unread().size() < m_readBound;
    if (m_readNotifier->isEnabled() != read)
        m_readNotifier->setEnabled(read);
    const bool write = !m_out.empty();
    if (m_writeNotifier->isEnabled() != write)
        m_writeNotifier->setEnabled(write);
}

void WebStream::readable()
{
    if (m_sendingShut) {
        drain();
        return;
    }
    thread_local std::array<char, streamReadChunk> chunk;
    bool got = false;
    while (!m_atEnd && unread().size() < m_readBound) {
        const qsizetype room = qMin<qsizetype>(streamReadChunk, m_readBound - unread().size());
        const ssize_t read = ::recv(m_descriptor, chunk.data(), size_t(room), 0);
        if (read > 0) {
            m_in.append(chunk.data(), qsizetype(read));
            got = true;
            if (read < room)
                break; // the kernel had no more
            continue;
        }
        if (read == 0) {
            m_atEnd = true;
            got = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (wouldBlock(errno))
            break;
        // Reset by the client: nothing more can reach it.
        close();
        return;
    }
    updateNotifiers();
    if (got)
        emit received();
}

void WebStream::drain()
{
    thread_local std::array<char, streamReadChunk> dropped;
    for (;;) {
        const ssize_t read = ::recv(m_descriptor, dropped.data(), dropped.size(), 0);
        if (read > 0)
            continue;
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0 && wouldBlock(errno))
            return;
        // The client's end (or a reset): closed on both sides now.
        m_atEnd = true;
        close();
        return;
    }
}

void WebStream::write(const QByteArray& bytes, qsizetype from)
{
    if (m_descriptor < 0 || m_closeWhenSent || from >= bytes.size())
        return;
    m_out.push_back({bytes, from, nullptr, 0});
    m_unsentMemory += bytes.size() - from;
}

void WebStream::writeFile(std::shared_ptr<const WebSpool> file)
{
    if (m_descriptor < 0 || m_closeWhenSent || !file || file->size() == 0)
        return;
    m_unsentFile += file->size();
    m_out.push_back({QByteArray(), 0, std::move(file), 0});
}

void WebStream::flush()
{
    if (m_descriptor >= 0 && !m_writeNotifier->isEnabled())
        send();
}

void WebStream::writable()
{
    send();
}

void WebStream::send()
{
    qint64 total = 0;
    bool failed = false;
    while (!m_out.empty()) {
        Segment& first = m_out.front();
        if (first.file) {
            off_t offset = off_t(first.fileAt);
            const ssize_t sent = ::sendfile(m_descriptor, first.file->descriptor(), &offset,
                                            size_t(qMin(first.remaining(), streamFileChunk)));
            if (sent > 0) {
                first.fileAt += sent;
                m_unsentFile -= sent;
                total += sent;
                if (first.remaining() == 0)
                    m_out.pop_front();
                continue;
            }
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && wouldBlock(errno))
                break;
            // The client went, or the file no longer holds what it held.
            failed = true;
            break;
        }
        // The bytes in memory at the front, in one call.
        std::array<iovec, streamMaxParts> parts;
        int count = 0;
        bool fileFollows = false;
        for (const Segment& segment : m_out) {
            if (segment.file) {
                fileFollows = true;
                break;
            }
            if (count == streamMaxParts)
                break;
            parts[size_t(count++)] = {const_cast<char*>(segment.bytes.constData() + segment.at),
                                      size_t(segment.bytes.size() - segment.at)};
        }
        msghdr message{};
        message.msg_iov = parts.data();
        message.msg_iovlen = size_t(count);
        // A head before its file's bytes leaves with the first of them.
        const ssize_t sent =
            ::sendmsg(m_descriptor, &message, MSG_DONTWAIT | MSG_NOSIGNAL | (fileFollows ? MSG_MORE : 0));
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (!wouldBlock(errno))
                failed = true;
            break;
        }
        total += sent;
        m_unsentMemory -= sent;
        qint64 left = sent;
        while (left > 0) {
            Segment& segment = m_out.front();
            const qint64 taken = qMin<qint64>(left, segment.bytes.size() - segment.at);
            segment.at += qsizetype(taken);
            left -= taken;
            if (segment.at == segment.bytes.size())
                m_out.pop_front();
        }
        if (!m_out.empty() && !m_out.front().file)
            break; // the kernel took less than offered: it is full
    }
    if (failed) {
        close();
        return;
    }
    updateNotifiers();
    if (m_out.empty() && m_closeWhenSent)
        sendEnded();
    if (total > 0 && m_descriptor >= 0)
        emit sent(total);
}

void WebStream::closeWhenSent()
{
    if (m_descriptor < 0 || m_closeWhenSent)
        return;
    m_closeWhenSent = true;
    if (m_out.empty())
        sendEnded();
    else
        updateNotifiers();
}

void WebStream::sendEnded()
{
    if (m_sendingShut || m_descriptor < 0)
        return;
    m_sendingShut = true;
    // The client reads to the end and closes; what it sent meanwhile is
    // dropped here rather than answered by a reset, which could destroy the
    // last reply before the client has read it.
    ::shutdown(m_descriptor, SHUT_WR);
    m_in.clear();
    m_inBegin = 0;
    if (m_atEnd) {
        close();
        return;
    }
    updateNotifiers();
}

void WebStream::abort()
{
    close();
}

void WebStream::close()
{
    if (m_descriptor < 0)
        return;
    emit aboutToClose();
    delete m_readNotifier;
    m_readNotifier = nullptr;
    delete m_writeNotifier;
    m_writeNotifier = nullptr;
    ::close(m_descriptor);
    m_descriptor = -1;
    m_out.clear();
    m_unsentMemory = 0;
    m_unsentFile = 0;
    emit closed();
}
