#include "mixing/bass.h"
