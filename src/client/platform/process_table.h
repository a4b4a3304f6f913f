// What the stand-ins for Windows' process tools know of running programs, read from /proc. Not built on
// Windows, where the real tools answer.
#pragma once

#include <QString>

namespace norva::platform {

// The file name of the program that process `pid` runs; empty when there is no such process, it has
// ended (a zombie) or it cannot be read.
QString imageNameOf(qint64 pid);

// `taskkill /IM name /F` off Windows: SIGKILL to every process of ours or the user's whose program is
// `imageName`, never to this process. 0 when one was killed, 128 when none matched.
int killByImageName(const QString &imageName);

// `taskkill /PID id /F /FI "IMAGENAME eq name"` off Windows. 0 when it was killed, 128 otherwise.
int killById(qint64 pid, const QString &imageName);

} // namespace norva::platform
