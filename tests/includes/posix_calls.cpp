#include "sockets/posix_calls.h"
