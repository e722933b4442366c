#include "versionfixture.h"

#include "ami/extensions/versionextension.h"
#include "support/ami/extensionharness.h"

VersionExtension* addAsteriskVersion(ExtensionHarness& harness, const QString& version)
{
    auto* extension = harness.add<VersionExtension>();
    if (!version.isEmpty()) {
        harness.setManagerVersion(QStringLiteral("1.1"));
        extension->queryAsteriskVersion();
        harness.answerLast(QStringLiteral("CoreSettings"), {{QStringLiteral("AsteriskVersion"), version}});
        harness.clearActions();
    }
    return extension;
}
