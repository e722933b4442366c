#ifndef AMIRESPONSEREADER_H
#define AMIRESPONSEREADER_H

#include "ami/protocol/amiabstractreader.h"

#include <memory>

// Reads one response: its first line picks the reader for the kind of
// response (exact, case-sensitive comparison of the trimmed key and value):
// - "Response: Follows": AmiAttachmentResponseReader (a command's answer);
// - "Response: <anything else>": AmiNormalResponseReader;
// - any other key, or no colon: AmiIrregularResponseReader.
// Every line, the first included, goes to that reader; its finished response
// is handed up unchanged. The sub-reader is owned and dies with this reader.
class AmiResponseReader : public AmiAbstractReader
{
public:
    explicit AmiResponseReader(AmiAbstractReader* parentReader);
    ~AmiResponseReader() override;

    void readLine(QStringView line) override;
    void deliverResponse(const AmiResponse& response) override;

private:
    std::unique_ptr<AmiAbstractReader> m_subReader;
};

#endif // AMIRESPONSEREADER_H
