// The developers' log of the server: why connections end, which step failed. Off unless the environment
// sets NORVA_SERVER_LOG=debug; it then goes to standard error, one line each, beside the server's own
// console lines (which it never replaces).
#pragma once

#include <functional>
#include <ostream>

namespace norva::server {

bool developerLogOn();
// Writes one line when the log is on; `line` is not called otherwise.
void developerLog(const std::function<void(std::ostream &)> &line);

} // namespace norva::server
