// Its own folder and the layers below are allowed.
#include "model/peer.h"
#include "base/clock.h"
