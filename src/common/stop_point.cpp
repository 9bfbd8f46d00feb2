/*
 * Keeps one non-owned stop check per thread; nested scopes each save the previous check and
 * restore it on leaving, also during an exception.
 */
#include "common/stop_point.hpp"

namespace tintora {

namespace {
thread_local const StopCheck* installed = nullptr;
}  // namespace

StopScope::StopScope(const StopCheck* check) : previous_(installed) {
    installed = check;
}

StopScope::~StopScope() {
    installed = previous_;
}

const StopCheck* current_stop_check() {
    return installed;
}

void stop_point() {
    if (installed && installed->stop_requested()) throw WorkStopped();
}

}  // namespace tintora
