/*
 * Runs in the forked child before exec: the child gets SIGKILL once its parent goes, and takes the
 * given descriptors as standard output and input.
 */
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include "core/encode/childprocess.h"

namespace duetwave {

void bindChild(QProcess& process, int outputDescriptor, int inputDescriptor) {
    process.setChildProcessModifier([outputDescriptor, inputDescriptor] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // A negative descriptor leaves Qt's own setup of that stream in place.
        if (outputDescriptor >= 0) ::dup2(outputDescriptor, STDOUT_FILENO);
        if (inputDescriptor >= 0) ::dup2(inputDescriptor, STDIN_FILENO);
    });
}

}  // namespace duetwave
