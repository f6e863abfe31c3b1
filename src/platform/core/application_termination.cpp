/*
 * Keeps one signal for the process, built at first call.
 */
#include "platform/core/application_termination.h"

namespace tomelet {

Signal<>& applicationWillTerminate() {
    static Signal<> signal;
    return signal;
}

} // namespace tomelet
