#include "mixing/mp3towave.h"
