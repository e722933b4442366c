#ifndef AMIREADER_H
#define AMIREADER_H

#include "ami/protocol/amievent.h"
#include "ami/protocol/amiresponse.h"
#include "ami/protocol/amirootreader.h"

#include <QByteArray>
#include <QObject>

// Turns the input of one AMI connection into events and responses, emitted
// in the order in which the messages end.
//
// Two ways in; feed one reader through one of them only:
// - readData(): raw bytes as the socket delivers them. They are appended to
//   the reader's buffer and framed by AmiFrameParser; bytes of an incomplete
//   message stay buffered until the rest arrives.
// - readLine(): one line at a time, without its line end (the caller has
//   removed every carriage return and line feed).
//
// Lives in the manager thread with the connection and the extension manager;
// connections to it are direct, so a message reaches its receivers while the
// reader is still inside the call that completed it. The message passed with
// a signal is valid until the signal returns; a receiver that keeps it takes
// a copy. A receiver may delete the reader from its slot.
class AmiReader : public QObject, public AmiRootReader
{
    Q_OBJECT

public:
    explicit AmiReader(QObject* parent = nullptr);
    ~AmiReader() override;

    using AmiRootReader::readLine;

public slots:
    void readLine(const QString& line);
    void readData(const QByteArray& data);

signals:
    void eventRead(const AmiEvent& event);
    void responseRead(const AmiResponse& response);

protected:
    void eventDelivered(const AmiEvent& event) override;
    void responseDelivered(const AmiResponse& response) override;

private:
    QByteArray m_pending;
};

#endif // AMIREADER_H
