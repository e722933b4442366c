#ifndef AMIRESPONSE_H
#define AMIRESPONSE_H

#include "ami/protocol/amiaction.h"
#include "ami/protocol/amicommand.h"

#include <QMetaType>
#include <QStringList>
#include <QVariant>

// Asterisk's answer to one action: its headers, the free-text lines that came
// with it (command output and lines without a colon) and the action it answers.
//
// The readers build responses from the wire with an empty action attached;
// only AmiExtensionManager attaches the pending action (member m_action).
class AmiResponse : public AmiCommand
{
public:
    AmiResponse();

    // The answered action; an empty action (no keys, id -1) until attached.
    const AmiAction& action() const;
    QString actionType() const;
    QString actionParameter(const QString& key) const;
    QVariant actionUserValue(const QString& key) const;
    // The free-text lines, in arrival order.
    QStringList attachment() const;
    // False only when "Response" is exactly "Error"; true otherwise, also
    // when the key is absent.
    bool success() const;
    // The value of "Message"; a null string when absent.
    QString message() const;
    // Empties the own headers, the headers of the attached action (its id,
    // flag and user values stay) and the attachment.
    void clear() override;

    // Equal attached actions, headers and attachments.
    bool operator==(const AmiResponse& other) const;
    bool operator!=(const AmiResponse& other) const { return !(*this == other); }

private:
    AmiAction m_action;
    QStringList m_attachment;

    friend class AmiFrameParser;
    friend class AmiExtensionManager;
    // Test seam (tests/support): builds messages as the extension manager would.
    friend struct AmiMessageAccess;
};

Q_DECLARE_METATYPE(AmiResponse)

#endif // AMIRESPONSE_H
