#ifndef VERSIONFIXTURE_H
#define VERSIONFIXTURE_H

#include <QString>

class ExtensionHarness;
class VersionExtension;

// Adds the standard VersionExtension to the harness and lets it find
// `version` ("1.4.21") in a CoreSettings answer, as after a login, for the
// extensions that choose their actions by the Asterisk version. An empty
// `version` leaves it unknown (the extension exists, all numbers 0). The
// version query is removed from the written actions; its main-log lines stay.
VersionExtension* addAsteriskVersion(ExtensionHarness& harness, const QString& version);

#endif // VERSIONFIXTURE_H
