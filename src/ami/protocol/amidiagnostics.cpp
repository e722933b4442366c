#include "amidiagnostics.h"

Q_LOGGING_CATEGORY(lcAmi, "kestrovane.ami")
