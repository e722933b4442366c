// A model header that reaches up into the AMI client: the check must refuse it.
#include "ami/managerthread.h"
