#ifndef CALLSTATUS_H
#define CALLSTATUS_H

namespace Calls {

// Moments of a call. A programmed notice's clock starts at the first ring
// (Ringing) or at the answer (Answered); the loader stores any other number
// of its column as it is, and such a value never fires. The fixed underlying
// type makes every int a valid value.
enum CallStatus : int {
    Ringing = 1,
    Answered = 2
};

} // namespace Calls

#endif // CALLSTATUS_H
