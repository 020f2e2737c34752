// One line per event on standard error, written with one write() so that lines from different
// client threads never interleave.
#ifndef TERVANE_CRATESIM_SERVICE_EVENTLOG_H
#define TERVANE_CRATESIM_SERVICE_EVENTLOG_H

#include <string>

namespace cratesim::service {

void logEvent(const std::string& line);

} // namespace cratesim::service

#endif // TERVANE_CRATESIM_SERVICE_EVENTLOG_H
