#include "store/tq30_data.h"
