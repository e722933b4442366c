#ifndef AMINORMALRESPONSEREADER_H
#define AMINORMALRESPONSEREADER_H

#include "ami/protocol/amiabstractreader.h"
#include "ami/protocol/amiresponse.h"

// Reads a response whose first line is "Response: <anything but Follows>":
// every non-empty line is a header; the first empty line ends it.
class AmiNormalResponseReader : public AmiAbstractReader
{
public:
    explicit AmiNormalResponseReader(AmiAbstractReader* parentReader);

    void readLine(QStringView line) override;

private:
    AmiResponse m_response;
};

#endif // AMINORMALRESPONSEREADER_H
