/*
 * Marks every descriptor above 2 close-on-exec in the forked child before its exec, so the started
 * program keeps only standard input, output and error; when that cannot be done the child exits
 * with 127 instead of running.
 */
#include "util/stdioonlyprocess.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

bool StdioOnlyProcess::closeAboveStdioOnExec()
{
    if (::syscall(SYS_close_range, 3U, UINT_MAX, CLOSE_RANGE_CLOEXEC) == 0)
        return true;
    // Kernels before 5.11: one descriptor at a time, up to the limit.
    struct rlimit limit = {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    // With no limit set, descriptors 3 to 65535 are scanned.
    const rlim_t last = limit.rlim_cur == RLIM_INFINITY ? rlim_t(65536) : limit.rlim_cur;
    for (rlim_t fd = 3; fd < last; ++fd) {
        const int flags = ::fcntl(int(fd), F_GETFD);
        // Descriptors that are not open fail F_GETFD and are skipped.
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    return true;
}

void StdioOnlyProcess::setupChildProcess()
{
    if (!closeAboveStdioOnExec())
        ::_exit(127);
}
