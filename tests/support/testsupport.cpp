// Shared fixtures of the test suites live beside this file; headers-only ones are compiled here.
#include "channelbench.h"
#include "channelforms.h"
#include "modulevrd8inspector.h"
#include "workingdirectory.h"
