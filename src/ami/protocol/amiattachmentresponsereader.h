#ifndef AMIATTACHMENTRESPONSEREADER_H
#define AMIATTACHMENTRESPONSEREADER_H

#include "ami/protocol/amiirregularresponsereader.h"

// Reads the answer of a command, first line "Response: Follows". Lines
// follow the irregular rule (headers until the first line without a colon,
// then free text), but an empty line is free text too: only the marker
// "--END COMMAND--" ends the answer.
class AmiAttachmentResponseReader : public AmiIrregularResponseReader
{
public:
    explicit AmiAttachmentResponseReader(AmiAbstractReader* parentReader);

    void readLine(QStringView line) override;
};

#endif // AMIATTACHMENTRESPONSEREADER_H
