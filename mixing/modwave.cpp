#include "mixing/modwave.h"
