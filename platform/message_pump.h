// While the user-interface thread waits for a worker it waits in short slices
// and lets pending window messages through in between. The Qt front end binds
// the pump to QCoreApplication::processEvents; headless runs leave it empty.
#pragma once

#include <functional>

namespace platform {

void PumpMessages();
void SetMessagePump(std::function<void()> pump);

}  // namespace platform
