#include "amiattachmentresponsereader.h"

namespace {
const QLatin1String endMarker("--END COMMAND--");
}

AmiAttachmentResponseReader::AmiAttachmentResponseReader(AmiAbstractReader* parentReader)
    : AmiIrregularResponseReader(parentReader)
{
}

void AmiAttachmentResponseReader::readLine(QStringView line)
{
    // Asterisk writes the command's output and then the marker; when the
    // output does not end with a line break, the marker arrives glued to its
    // last line. Waiting for a marker line of its own would then swallow every
    // later message into this answer, so a line ending with the marker ends it
    // too, and the text before the marker is the answer's last line.
    if (!line.endsWith(endMarker)) {
        readBodyLine(line);
        return;
    }
    const QStringView output = line.chopped(endMarker.size());
    if (!output.isEmpty())
        readBodyLine(output);
    deliver();
}
