// Built with the skin layer's include root, this compiles: the device layer lies below the
// skin. It shows that the upward probe fails for its include alone.
#include "device/power.h"
