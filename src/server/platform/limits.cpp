/*
 * Raises the soft limit on open files to the hard one, keeps a spare descriptor on /dev/null that
 * can be closed and reopened, and gives fixed answers where Windows has no such limits.
 */
#include "server/platform/limits.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace norva::server {

std::optional<std::size_t> raiseOpenFileLimit()
{
#ifndef _WIN32
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::nullopt;
    // The soft limit is often far below the hard one: take what the system allows.
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back, not assumed: if the raise is refused, the value returned is the limit still
        // in force.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return std::nullopt;
    return static_cast<std::size_t>(limit.rlim_cur);
#else
    return std::nullopt;
#endif
}

SpareDescriptor::SpareDescriptor()
{
    retake();
}

SpareDescriptor::~SpareDescriptor()
{
    release();
}

bool SpareDescriptor::release()
{
#ifndef _WIN32
    if (fd < 0)
        return false;
    ::close(fd);
    fd = -1;
    return true;
#else
    return false;
#endif
}

void SpareDescriptor::retake()
{
#ifndef _WIN32
    // Does nothing while one is held; a failed open leaves -1, so a later call tries again.
    if (fd < 0)
        fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
}

bool listenerReusesAddress()
{
#ifndef _WIN32
    return true;
#else
    return false;
#endif
}

} // namespace norva::server
