// Phone tools and the model stand side by side: neither may use the other.
#include "model/channel.h"
