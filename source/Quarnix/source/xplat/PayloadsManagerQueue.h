// The prepare pass of the payload engine: the launch queue, one entry for every installer session
// an applicable patch goes to, and the installed base products' proxy records it reads.
#pragma once

class InstallerEngine;
class PayloadsManager;

namespace PayloadsManagerQueue {

// Fills the engine's launch queue and sets the payloads prepared. False when Mirl could not be
// opened; launchResult takes the error of a patch that no installer session can take.
bool PreparePass(PayloadsManager& engine, InstallerEngine* installer, int& launchResult);

// Empties the launch queue.
void ClearQueue(PayloadsManager& engine);

// Drops the installed base products' proxy records the prepare pass read.
void DeleteInstalledProxies(PayloadsManager& engine);

}  // namespace PayloadsManagerQueue
