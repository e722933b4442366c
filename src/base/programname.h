#ifndef PROGRAMNAME_H
#define PROGRAMNAME_H

#include <QString>

// The program name from the invocation name (argv[0], read as ASCII): the
// part after the last slash; "kestrovane-debug" (exactly, case-sensitive)
// counts as "kestrovane". It names the configuration file and the log
// directory (AppConstants::setExecFile()).
QString programName(const char* invocation);

#endif // PROGRAMNAME_H
