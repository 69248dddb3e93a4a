#pragma once
// polkit's text agent for a program run in a terminal. When udisks2 needs polkit's consent, the
// desktop's own agent shows a password dialog; a program in a terminal (over ssh, on a console, under
// su) may have none, so pkttyagent is started for this process and asks on the terminal. It is not a
// --fallback agent: polkit looks for those only within a login session, and a terminal program may run
// outside one. It ends with the program.

namespace platform {

// Starts the agent unless it runs already, and waits (a few seconds at most) until it has registered
// with polkit. False when it could not be started (polkit is not installed); the request then goes
// ahead and polkit answers without asking.
bool startTerminalAuthAgent();

}  // namespace platform
