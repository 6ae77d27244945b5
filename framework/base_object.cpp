// The object model is header-only; this unit keeps the folder a library of
// its own and checks that the header stands alone.
#include "framework/base_object.h"
