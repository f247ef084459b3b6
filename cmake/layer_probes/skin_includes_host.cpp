// Built with the skin layer's include root, this must not compile: the host sits above the
// skin, so the skin cannot see its headers.
#include "host/taps.h"
