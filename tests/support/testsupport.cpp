// Shared fixtures of the test suites live beside this file; headers-only ones are compiled here.
#include "modulevrd8inspector.h"
