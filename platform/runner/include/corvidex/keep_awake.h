#pragma once
// The system's keep-awake state is one per process: windows take and release
// it through this count, and it is held while any window holds it.

namespace cvx::keep_awake {

void acquire();
void release();
bool isHeld();
int holders();

}  // namespace cvx::keep_awake
