#pragma once

namespace mirl::test
{
// A bare X server has no window manager, so the atoms one would create do not exist and the framework
// sets window properties with atom 0, which the server refuses. This creates them and holds a connection
// open for the rest of the process, so the server keeps them. False when there is no X display.
bool makeWindowManagerAtoms();
} // namespace mirl::test
