#include "mixing/encoder.h"
